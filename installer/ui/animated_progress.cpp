/*
 * Draws a progress bar with a highlight image stretched over its filled part and an animated
 * cursor image placed at the highlight's end. Attributes set the images, limits and timing.
 * ComputeGeometry turns them, with the current value and frame, into rectangles relative to the
 * control, and PaintStatusImage draws those rectangles offset by the control's position.
 * Visibility changes start or stop the animation: StartAnimation arms a timer that calls
 * AdvanceFrame, while hiding only clears m_running, so later ticks return early until the next
 * start.
 */
#include "installer/ui/animated_progress.h"

#include <algorithm>

#include "installer/ui/timer_manager.h"

namespace ui {

void AnimatedProgress::SetAttribute(const std::wstring& name, const std::wstring& value) {
    // Attributes that only affect timing or frame numbering skip the redraw. The frame rate is
    // read only in StartAnimation, so a new cursorfps takes effect at the next start and does not
    // change a running timer.
    bool redraw = true;
    if (name == L"highlightimage") {
        m_highlightImage = value;
    } else if (name == L"highlightminwidth") {
        m_highlightMinWidth = ParseInt(value);
    } else if (name == L"highlightmaxwidth") {
        m_highlightMaxWidth = ParseInt(value);
    } else if (name == L"cursorpattern") {
        m_cursorPattern = value;
    } else if (name == L"cursorframecount") {
        m_frameCount = ParseInt(value);
    } else if (name == L"cursorsize") {
        int w = 0;
        int h = 0;
        // Width and height change only when the text holds two integers; otherwise both keep their
        // old values.
        if (ParseSize(value, w, h)) {
            m_cursorWidth = w;
            m_cursorHeight = h;
        }
    } else if (name == L"cursorwidth") {
        m_cursorWidth = ParseInt(value);
    } else if (name == L"cursorheight") {
        m_cursorHeight = ParseInt(value);
    } else if (name == L"cursoroffsetx") {
        m_cursorOffsetX = ParseInt(value);
    } else if (name == L"cursoroffsety") {
        m_cursorOffsetY = ParseInt(value);
    } else if (name == L"cursorfps") {
        m_fps = ParseInt(value);
        redraw = false;
    } else if (name == L"cursorstartindex") {
        m_startIndex = ParseInt(value);
        redraw = false;
    } else if (name == L"cursorindexstep") {
        m_indexStep = ParseInt(value);
        redraw = false;
    } else {
        Progress::SetAttribute(name, value);
        return;
    }
    if (redraw) {
        Invalidate();
    }
}

void AnimatedProgress::Init() {
    Progress::Init();
    if (IsReallyVisible()) {
        StartAnimation();
    }
}

void AnimatedProgress::SetVisible(bool visible) {
    Progress::SetVisible(visible);
    // The animation may run only when this control and its parent chain are both shown, so a
    // hidden parent keeps it stopped even when this control's own flag is true.
    SetInternVisible(visible && (!GetParent() || GetParent()->IsReallyVisible()));
}

void AnimatedProgress::SetInternVisible(bool visible) {
    if (visible && IsVisible()) {
        StartAnimation();
    } else {
        // Stopping leaves the timer armed; AdvanceFrame checks m_running and ignores those ticks.
        m_running = false;
    }
}

void AnimatedProgress::StartAnimation() {
    // Only in a window: the skin sets "visible" before the control has one.
    if (!GetWindow() || m_running || m_cursorPattern.empty() || m_frameCount <= 0 || m_fps <= 0) {
        return;
    }
    m_running = true;
    // Each start resets to frame 0 and bumps the generation, so callbacks captured by an earlier
    // start compare unequal and do nothing. At 30 fps the interval is 1000 / 30 = 33 ms; any rate
    // above 62 fps is held at 16 ms.
    m_currentFrame = 0;
    const int generation = ++m_timerGeneration;
    TimerManager::AddCancelableTimer(
        GetWeakFlag(),
        [this, generation] {
            if (generation == m_timerGeneration) {
                AdvanceFrame();
            }
        },
        std::max(16, 1000 / m_fps));
}

void AnimatedProgress::AdvanceFrame() {
    if (!m_running) {
        return;
    }
    // Frames wrap to 0 after m_frameCount - 1, so with 30 frames the 31st tick shows frame 0
    // again.
    if (++m_currentFrame >= m_frameCount) {
        m_currentFrame = 0;
    }
    Invalidate();
}

int AnimatedProgress::HighlightWidth() const {
    // The filled width is first raised to the minimum and then capped by the maximum, where 0
    // means no cap. With a minimum of 80 and a maximum of 951, a fill of 48 gives 80 and any fill
    // above 951 gives 951.
    int w = std::max(GetFilledWidth(), m_highlightMinWidth);
    if (m_highlightMaxWidth > 0) {
        w = std::min(w, m_highlightMaxWidth);
    }
    return w;
}

AnimatedProgress::Geometry AnimatedProgress::ComputeGeometry() const {
    Geometry g;
    const int height = GetPos().GetHeight();
    const int width = GetPos().GetWidth();
    const int w = HighlightWidth();
    if (!m_highlightImage.empty() && w >= 1 && height > 0) {
        const ImageAttribute image = ImageAttribute::Parse(m_highlightImage);
        // With a dest rectangle only the right edge follows the value: it becomes dest.left + w,
        // and dest's top and bottom are kept.
        if (image.dest) {
            g.highlight = UiRect{image.dest->left, image.dest->top, image.dest->left + w, image.dest->bottom};
        } else {
            g.highlight = UiRect{0, 0, w, height};
        }
    }
    if (!m_cursorPattern.empty() && m_frameCount > 0 && height > 0) {
        // With the defaults, frame 0 gives 60 and frame 29 gives 29 * 2 + 60 = 118. Only the first
        // "{index}" (7 characters) is replaced.
        const int number = m_currentFrame * m_indexStep + m_startIndex;
        g.cursorImage = m_cursorPattern;
        const size_t at = g.cursorImage.find(L"{index}");
        if (at != std::wstring::npos) {
            g.cursorImage.replace(at, 7, std::to_wstring(number));
        }
        // The left edge sits m_cursorOffsetX from the highlight's end and is then clamped into the
        // bar. With w 194 and offset -92, x is 102. With w 951, x is held at 971 - 124 = 847. With
        // w 80 it would be -12 and becomes 0. The right clamp comes first, so a cursor wider than
        // the bar ends at 0.
        int x = w + m_cursorOffsetX;
        x = std::min(x, width - m_cursorWidth);
        x = std::max(x, 0);
        // The cursor is centred and then shifted: (32 - 48) / 2 - 1 = -9, so it can reach above
        // the bar.
        const int y = (height - m_cursorHeight) / 2 + m_cursorOffsetY;
        g.cursor = UiRect{x, y, x + m_cursorWidth, y + m_cursorHeight};
    }
    return g;
}

void AnimatedProgress::PaintStatusImage(QPainter& painter) {
    Progress::PaintStatusImage(painter);
    const Geometry g = ComputeGeometry();
    const UiRect& rc = GetPos();
    if (g.highlight) {
        ImageAttribute image = ImageAttribute::Parse(m_highlightImage);
        const UiRect& h = *g.highlight;
        DrawImage(painter, image, QRect(rc.left + h.left, rc.top + h.top, h.GetWidth(), h.GetHeight()));
    }
    if (g.cursor) {
        // The cursor may stand out of the bar: it is drawn without the control's clip.
        painter.save();
        painter.setClipping(false);
        ImageAttribute image = ImageAttribute::Parse(g.cursorImage);
        const UiRect& c = *g.cursor;
        DrawImage(painter, image, QRect(rc.left + c.left, rc.top + c.top, c.GetWidth(), c.GetHeight()));
        painter.restore();
    }
}

}  // namespace ui
