/*
 * Builds the demo game's fixed-size window from a LaunchInfo. It shows a title and subtitle, then
 * one caption and value row per launch detail in a grid, and ends with a quit button that closes
 * the window. Each value label is kept in a member so shownTexts() can report the shown text by
 * name.
 */
#include "tools/demo_game/game_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantMap>

namespace zu::demo {
namespace {

constexpr const char* kGameTitle = "雾港传说";
constexpr const char* kGameNameEn = "MistharborTales";

// Replaces empty launch fields with a fixed placeholder, so a row never shows blank.
QString orUnknown(const QString& text) {
    return text.isEmpty() ? QStringLiteral("未知") : text;
}

}  // namespace

GameWindow::GameWindow(const LaunchInfo& info, QWidget* parent) : QWidget(parent) {
    setWindowTitle(QString::fromUtf8(kGameTitle));
    setFixedSize(560, 370);
    // The selectors match by object name (title, subtitle) and by the dynamic "role" property that
    // addLine sets. The property is set before the labels are first shown, so the rules apply
    // without re-polishing.
    setStyleSheet(
        QStringLiteral("QWidget { background: #1b1f27; color: #e8e2d0; }"
                       "QLabel#title { font-size: 34px; font-weight: bold; color: #f0ecde; }"
                       "QLabel#subtitle { font-size: 14px; color: #9a929d; }"
                       "QLabel[role=\"caption\"] { color: #9a929d; font-size: 15px; }"
                       "QLabel[role=\"value\"] { font-size: 15px; }"
                       "QPushButton { background: #b8863b; color: #f5efef; border: none; border-radius: 4px;"
                       "  padding: 8px 28px; font-size: 16px; font-weight: bold; }"
                       "QPushButton:hover { background: #c99848; }"));

    // Constructing the layout with this installs it as the window's layout, so it takes ownership
    // of the nested grid added below.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(36, 28, 36, 24);

    m_title = new QLabel(QString::fromUtf8(kGameTitle), this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_title);
    auto* subtitle = new QLabel(QStringLiteral("%1 · 演示客户端").arg(kGameNameEn), this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setAlignment(Qt::AlignHCenter);
    layout->addWidget(subtitle);
    layout->addSpacing(18);

    m_lines = new QGridLayout;
    m_lines->setHorizontalSpacing(18);
    m_lines->setVerticalSpacing(8);
    // Stretching only the value column gives it all spare width, keeping the captions compact and
    // right-aligned.
    m_lines->setColumnStretch(1, 1);
    layout->addLayout(m_lines);
    m_version = addLine(QStringLiteral("版本"), orUnknown(info.version));
    m_screenMode = addLine(QStringLiteral("显示模式"), info.screenModeText());
    // The arguments are joined with spaces; an empty list shows a fixed placeholder instead of an
    // empty row.
    m_arguments =
        addLine(QStringLiteral("启动参数"),
                info.arguments.isEmpty() ? QStringLiteral("（无）") : info.arguments.join(QLatin1Char(' ')));
    // Shows channelId and cochannelId as "A / B", each replaced separately by the placeholder when
    // empty.
    m_channel = addLine(QStringLiteral("渠道"), QStringLiteral("%1 / %2").arg(orUnknown(info.channelId),
                                                                              orUnknown(info.cochannelId)));
    m_trackingId = addLine(QStringLiteral("追踪码"), orUnknown(info.trackingId));
    layout->addStretch(1);

    auto* quit = new QPushButton(QStringLiteral("退出游戏"), this);
    quit->setCursor(Qt::PointingHandCursor);
    // The button only closes this widget; what that does to the program depends on how the caller
    // runs it.
    connect(quit, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(quit, 0, Qt::AlignHCenter);
}

// Appends a row at index rowCount(), so rows appear in call order. It returns the value label so
// the constructor can keep it for shownTexts().
QLabel* GameWindow::addLine(const QString& caption, const QString& value) {
    const int row = m_lines->rowCount();
    auto* captionLabel = new QLabel(caption, this);
    captionLabel->setProperty("role", "caption");
    auto* valueLabel = new QLabel(value, this);
    valueLabel->setProperty("role", "value");
    // Word wrap keeps long values such as argument lists inside the fixed width. Selectable text
    // lets a user copy values such as the tracking code.
    valueLabel->setWordWrap(true);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_lines->addWidget(captionLabel, row, 0, Qt::AlignRight | Qt::AlignTop);
    m_lines->addWidget(valueLabel, row, 1);
    return valueLabel;
}

// Reads each label's current text, so it reports the placeholders rather than the raw empty
// fields.
QVariantMap GameWindow::shownTexts() const {
    return {{QStringLiteral("title"), m_title->text()},
            {QStringLiteral("version"), m_version->text()},
            {QStringLiteral("screenMode"), m_screenMode->text()},
            {QStringLiteral("arguments"), m_arguments->text()},
            {QStringLiteral("channel"), m_channel->text()},
            {QStringLiteral("trackingId"), m_trackingId->text()}};
}

}  // namespace zu::demo
