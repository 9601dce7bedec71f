/*
 * Shows a fixed-size window holding the configured app name and a close button, blocking the
 * caller in a local event loop until the window closes. A QApplication is created on first use
 * when none exists. If the existing application object is not a widgets application, it logs an
 * error and returns. Closing deletes the window, and its destruction ends the loop.
 */
#include "installer/plugin/placeholder_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "installer/core/app_config.h"
#include "installer/core/log.h"

namespace zu::installer {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 300;

void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    // Made once on the thread that shows the first window; lives as long as the process.
    static int argc = 1;
    // Kept static because QApplication holds on to argc and argv for its whole life.
    static char name[] = "VyInstallPlugin";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

}  // namespace

int RunPlaceholderWindow(void* /*parentWindow*/) {
    ensureApplication();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ZU_LOG_ERROR << "The host's application object cannot show windows";
        return 0;
    }
    const QString title = QString::fromStdWString(zu::AppConfig::instance().appName());

    // Fixed places: the window has no layout to settle, and a test can click the button.
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title.isEmpty() ? QStringLiteral("Setup") : title);
    window->setFixedSize(kWidth, kHeight);
    auto* heading = new QLabel(title + QStringLiteral(" \u5b89\u88c5\u7a0b\u5e8f"), window);  // 安装程序
    heading->setGeometry(0, 80, kWidth, 60);
    heading->setAlignment(Qt::AlignCenter);
    QFont font = heading->font();
    font.setPointSize(18);
    heading->setFont(font);
    auto* close = new QPushButton(QStringLiteral("\u5173\u95ed"), window);  // 关闭
    // (480 - 160) / 2 = 160, so the 160-wide button spans 160 to 320, centred horizontally.
    close->setGeometry((kWidth - 160) / 2, 200, 160, 48);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);

    QEventLoop loop;
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    // Centring is skipped when no primary screen is reported, and the window opens at its default
    // place.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->activateWindow();
    loop.exec();
    return 0;
}

}  // namespace zu::installer
