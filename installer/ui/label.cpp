/*
 * Measures, elides and paints label text with Qt font metrics. Measuring and painting share Flags,
 * so they wrap and align the same way.
 */
#include "installer/ui/label.h"

namespace ui {
namespace {

// Anything other than Left or Center is drawn right-aligned, and anything other than Top or Center
// is drawn at the bottom.
int Flags(const TextStyle& style) {
    int flags = style.align == HorAlign::Left     ? Qt::AlignLeft
                : style.align == HorAlign::Center ? Qt::AlignHCenter
                                                  : Qt::AlignRight;
    flags |= style.valign == VerAlign::Top      ? Qt::AlignTop
             : style.valign == VerAlign::Center ? Qt::AlignVCenter
                                                : Qt::AlignBottom;
    flags |= style.singleLine ? Qt::TextSingleLine : Qt::TextWordWrap;
    return flags;
}

}  // namespace

// Single-line width is the advance of the whole string. Multi-line text wraps inside maxWidth (at
// least 1) with a practically unlimited height. One pixel is added to the width, and the height
// never drops below one line, so empty text still measures one line high.
QSize MeasureText(const std::wstring& text, const TextStyle& style, int maxWidth) {
    const QFontMetrics metrics(style.font);
    const QString s = QString::fromStdWString(text);
    if (style.singleLine) {
        return QSize(metrics.horizontalAdvance(s) + 1, metrics.height());
    }
    const QRect bound = metrics.boundingRect(QRect(0, 0, std::max(1, maxWidth), 1 << 20), Flags(style), s);
    return QSize(bound.width() + 1, std::max(bound.height(), metrics.height()));
}

QString ShownText(const std::wstring& text, const TextStyle& style, int width) {
    const QString s = QString::fromStdWString(text);
    // Only single-line text with an ellipsis flag is elided. midEllipsis is checked first.
    if (!style.singleLine || (!style.endEllipsis && !style.midEllipsis)) {
        return s;
    }
    return QFontMetrics(style.font)
        .elidedText(s, style.midEllipsis ? Qt::ElideMiddle : Qt::ElideRight, width);
}

void DrawText(QPainter& painter, const std::wstring& text, const TextStyle& style, const QRect& rect) {
    if (rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    // save/restore keeps the caller's font and pen. An invalid colour, such as an unknown skin
    // name, falls back to black.
    painter.save();
    painter.setFont(style.font);
    painter.setPen(style.color.isValid() ? style.color : QColor(Qt::black));
    painter.drawText(rect, Flags(style), ShownText(text, style, rect.width()));
    painter.restore();
}

}  // namespace ui
