/*
 * Implements the base control. Skin attributes are parsed into layout and look fields: changes
 * that affect size call Arrange, and look-only changes call Invalidate, both forwarded to the
 * owning window when one is set. Visibility changes reset any fade, and SetFadeVisible then drives
 * the alpha through a repeating timer whose ticks check a generation counter. Events are kept per
 * type in attach order and run from a copy. Paint draws background colour, background image, state
 * image, text, border and children in that order, clipped to the control's rectangle.
 */
#include "installer/ui/control.h"

#include <algorithm>

#include "installer/ui/attribute_list.h"
#include "installer/ui/box.h"
#include "installer/ui/global_manager.h"
#include "installer/ui/image_attribute.h"
#include "installer/ui/timer_manager.h"
#include "installer/ui/window.h"

namespace ui {
namespace {

// A fade runs for kFadeSteps ticks of kFadeStepMs each, 12 × 16 = 192 ms in all.
constexpr int kFadeStepMs = 16;
constexpr int kFadeSteps = 12;

int ParseLength(const std::wstring& value) {
    if (value == L"auto") {
        return DUI_LENGTH_AUTO;
    }
    if (value == L"stretch") {
        return DUI_LENGTH_STRETCH;
    }
    // Negative numbers clamp to 0, so a skin value cannot land on the stretch or auto sentinels,
    // -1 and -2.
    return std::max(0, ParseInt(value, 0));
}

}  // namespace

// Horizontal tests run right, center, left and stop at the first match. A lone "vcenter" is kept
// out of the horizontal test, so it sets only the vertical part. A value matching nothing leaves
// both outputs as they were.
void ParseTextAlign(const std::wstring& value, HorAlign& horizontal, VerAlign& vertical) {
    if (value.find(L"right") != std::wstring::npos) {
        horizontal = HorAlign::Right;
    } else if (value.find(L"center") != std::wstring::npos && value != L"vcenter") {
        horizontal = HorAlign::Center;
    } else if (value.find(L"left") != std::wstring::npos) {
        horizontal = HorAlign::Left;
    }
    if (value.find(L"top") != std::wstring::npos) {
        vertical = VerAlign::Top;
    } else if (value.find(L"bottom") != std::wstring::npos) {
        vertical = VerAlign::Bottom;
    } else if (value.find(L"vcenter") != std::wstring::npos) {
        vertical = VerAlign::Center;
    }
}

Control::Control() = default;

Control::~Control() {
    // The window, if any, learns of the destruction while the control is still whole.
    if (m_window) {
        m_window->OnControlGone(this);
    }
}

void Control::SetWindow(Window* window, Box* parent) {
    m_window = window;
    m_parent = parent;
}

void Control::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"class") {
        SetClass(value);
    } else if (name == L"name") {
        m_name = value;
    } else if (name == L"width") {
        // Width, height, margin and alignment change the layout, so they rearrange the window. The
        // min and max limits below take effect only at the next layout.
        m_fixed.cx = ParseLength(value);
        Arrange();
    } else if (name == L"height") {
        m_fixed.cy = ParseLength(value);
        Arrange();
    } else if (name == L"minwidth") {
        m_minWidth = ParseInt(value);
    } else if (name == L"maxwidth") {
        m_maxWidth = ParseInt(value);
    } else if (name == L"minheight") {
        m_minHeight = ParseInt(value);
    } else if (name == L"maxheight") {
        m_maxHeight = ParseInt(value);
    } else if (name == L"margin") {
        m_margin = ParseRect(value);
        Arrange();
    } else if (name == L"halign") {
        // Any value other than center or right, including an empty one, means left; valign
        // likewise falls back to top.
        m_horAlign = value == L"center"  ? HorAlign::Center
                     : value == L"right" ? HorAlign::Right
                                         : HorAlign::Left;
        Arrange();
    } else if (name == L"valign") {
        m_verAlign = value == L"center"   ? VerAlign::Center
                     : value == L"bottom" ? VerAlign::Bottom
                                          : VerAlign::Top;
        Arrange();
    } else if (name == L"float") {
        m_float = value == L"true";
    } else if (name == L"visible") {
        SetVisible(value == L"true");
    } else if (name == L"enabled") {
        SetEnabled(value == L"true");
    } else if (name == L"mouse") {
        m_mouseEnabled = value == L"true";
    } else if (name == L"bkcolor") {
        SetBkColor(value);
    } else if (name == L"bkimage") {
        SetBkImage(value);
    } else if (name == L"bordercolor") {
        m_borderColor = value;
    } else if (name == L"bordersize") {
        m_borderSize = ParseInt(value);
    } else if (name == L"borderround") {
        int w = 0;
        int h = 0;
        // When ParseSize accepts the value, only its first number is kept; otherwise a single
        // integer is read.
        m_borderRound = ParseSize(value, w, h) ? w : ParseInt(value);
    } else if (name == L"fadealpha") {
        m_fadeAlpha = value == L"true";
    }
}

void Control::ApplyAttributeList(const std::wstring& list) {
    for (const auto& [name, value] : ParseAttributeList(list)) {
        SetAttribute(name, value);
    }
}

void Control::SetClass(const std::wstring& className) {
    m_className = className;
    // A class may name several: "a b".
    size_t pos = 0;
    // Splits on single spaces and applies each named class in turn, so with "a b" the class b
    // overrides what a set. Runs of spaces give empty names, which are skipped.
    while (pos < className.size()) {
        size_t end = className.find(L' ', pos);
        if (end == std::wstring::npos) {
            end = className.size();
        }
        if (end > pos) {
            ApplyAttributeList(GlobalManager::GetClassAttributes(className.substr(pos, end - pos)));
        }
        pos = end + 1;
    }
}

void Control::SetVisible(bool visible) {
    if (m_visible == visible) {
        return;
    }
    // Any fade in progress is dropped: full opacity, no fade-out drawing, and the generation bump
    // makes pending fade ticks return early.
    m_visible = visible;
    m_alpha = 255;
    m_fadingOut = false;
    ++m_fadeGeneration;
    // Only hiding is reported to the window; showing is not.
    if (!visible && m_window) {
        m_window->OnControlHidden(this);
    }
    OnVisibilityChanged(visible);
    // A hidden control gives up its layout space, so the window is rearranged either way.
    Arrange();
}

void Control::SetFadeVisible(bool visible) {
    // Without the skin's fadealpha, or without a window to repaint, the change is immediate.
    if (!m_fadeAlpha || !m_window) {
        SetVisible(visible);
        return;
    }
    if (m_visible == visible) {
        return;
    }
    // Input and layout follow the new state at once; only the drawing fades.
    SetVisible(visible);
    // SetVisible has just reset the fade fields, so they are set after it. A fade-out keeps
    // drawing through m_fadingOut even though m_visible is already false.
    m_fadingOut = !visible;
    m_alpha = visible ? 0 : 255;
    // Capturing this generation lets any later SetVisible or SetFadeVisible retire this timer's
    // remaining ticks.
    const int generation = ++m_fadeGeneration;
    auto step = std::make_shared<int>(0);
    TimerManager::AddCancelableTimer(
        GetWeakFlag(),
        [this, visible, step, generation] {
            if (generation != m_fadeGeneration) {
                return;
            }
            ++*step;
            // Integer steps: fading in at step 6 of 12 gives 255*6/12 = 127, and fading out gives
            // 255-127 = 128.
            m_alpha = visible ? 255 * *step / kFadeSteps : 255 - 255 * *step / kFadeSteps;
            // The last step restores full opacity and ends fade-out drawing, so a control that
            // faded out stops painting from then on.
            if (*step >= kFadeSteps) {
                m_alpha = 255;
                m_fadingOut = false;
            }
            Invalidate();
        },
        kFadeStepMs, kFadeSteps);
    Invalidate();
}

void Control::SetEnabled(bool enabled) {
    if (m_enabled == enabled) {
        return;
    }
    m_enabled = enabled;
    // Disabling is reported like hiding; layout does not change, so only a repaint follows.
    if (!enabled && m_window) {
        m_window->OnControlHidden(this);
    }
    Invalidate();
}

bool Control::IsReallyVisible() const {
    // Walks up the parent chain, and the first hidden ancestor decides; a control with no parent
    // answers for itself alone.
    for (const Control* c = this; c; c = c->m_parent) {
        if (!c->m_visible) {
            return false;
        }
    }
    return true;
}

bool Control::IsReallyEnabled() const {
    for (const Control* c = this; c; c = c->m_parent) {
        if (!c->m_enabled) {
            return false;
        }
    }
    return true;
}

void Control::AttachEvent(EventType type, EventCallback callback) {
    if (callback) {
        m_events[type].push_back(std::move(callback));
    }
}

bool Control::SendEvent(EventType type, UiPoint point, WPARAM wParam) {
    auto it = m_events.find(type);
    if (it == m_events.end()) {
        // A type with no handlers attached counts as handled.
        return true;
    }
    EventArgs args;
    args.Type = type;
    args.pSender = this;
    args.ptMouse = point;
    args.wParam = wParam;
    // A handler may attach more handlers: walk a copy.
    const auto handlers = it->second;
    // A handler may delete the control. The expired weak flag then stops the loop before the next
    // handler runs, and the result is false, as for a stopped chain.
    auto alive = GetWeakFlag();
    for (const auto& handler : handlers) {
        if (!handler(args) || alive.expired()) {
            return false;
        }
    }
    return true;
}

UiSize Control::EstimateSize(UiSize available) {
    UiSize size = m_fixed;
    // An auto side asks the content for its size, limited by a fixed width or else by maxwidth.
    // Example: a fixed width of 200 with auto height measures the content within 200.
    if (size.cx == DUI_LENGTH_AUTO || size.cy == DUI_LENGTH_AUTO) {
        UiSize limit = available;
        if (m_fixed.cx >= 0) {
            limit.cx = m_fixed.cx;
        } else if (m_maxWidth > 0) {
            limit.cx = std::min(limit.cx, m_maxWidth);
        }
        const UiSize content = EstimateContent(limit);
        if (size.cx == DUI_LENGTH_AUTO) {
            size.cx = content.cx;
        }
        if (size.cy == DUI_LENGTH_AUTO) {
            size.cy = content.cy;
        }
    }
    // A stretch side stays negative and skips the limits, and a max of 0 means none. Example: a
    // content width of 30 with minwidth 50 gives 50.
    if (size.cx >= 0) {
        size.cx = std::max(size.cx, m_minWidth);
        if (m_maxWidth > 0) {
            size.cx = std::min(size.cx, m_maxWidth);
        }
    }
    if (size.cy >= 0) {
        size.cy = std::max(size.cy, m_minHeight);
        if (m_maxHeight > 0) {
            size.cy = std::min(size.cy, m_maxHeight);
        }
    }
    return size;
}

void Control::SetPos(const UiRect& rc) {
    m_rcItem = rc;
}

void Control::Arrange() {
    if (m_window) {
        m_window->ArrangeRoot();
    }
}

void Control::Invalidate() {
    if (m_window) {
        m_window->InvalidateSurface();
    }
}

QColor Control::ResolveColor(const std::wstring& nameOrValue) const {
    return GlobalManager::GetTextColor(nameOrValue);
}

void Control::Paint(QPainter& painter) {
    // A hidden control still paints while it fades out; an empty rectangle draws nothing.
    if ((!m_visible && !m_fadingOut) || m_rcItem.IsEmpty()) {
        return;
    }
    // Saving keeps this control's opacity, clip, pen, brush and hints from leaking into siblings
    // painted afterwards.
    painter.save();
    // Multiplying by the painter's opacity makes nested fades compound: a parent at 128 and a
    // child at 128 draw at about a quarter.
    painter.setOpacity(painter.opacity() * m_alpha / 255.0);
    painter.setClipRect(QRect(m_rcItem.left, m_rcItem.top, m_rcItem.GetWidth(), m_rcItem.GetHeight()),
                        Qt::IntersectClip);
    PaintBkColor(painter);
    PaintBkImage(painter);
    PaintStatusImage(painter);
    PaintText(painter);
    if (m_borderSize > 0 && !m_borderColor.empty()) {
        QPen pen(ResolveColor(m_borderColor));
        pen.setWidth(m_borderSize);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The pen straddles its path, so the rectangle is inset by half the width to keep the
        // stroke inside. Size 2 on a 100x40 control at the origin strokes from (1,1) to (99,39).
        const QRectF r(m_rcItem.left + m_borderSize / 2.0, m_rcItem.top + m_borderSize / 2.0,
                       m_rcItem.GetWidth() - m_borderSize, m_rcItem.GetHeight() - m_borderSize);
        painter.drawRoundedRect(r, m_borderRound, m_borderRound);
    }
    // Children paint over the border and stay inside this control's clip.
    PaintChild(painter);
    painter.restore();
}

void Control::PaintBkColor(QPainter& painter) {
    if (m_bkColor.empty()) {
        return;
    }
    const QColor color = ResolveColor(m_bkColor);
    // An unknown name or malformed value gives an invalid colour, which draws nothing.
    if (!color.isValid()) {
        return;
    }
    const QRect r(m_rcItem.left, m_rcItem.top, m_rcItem.GetWidth(), m_rcItem.GetHeight());
    // Rounded corners use the border radius on both axes with antialiasing; the hint stays set
    // until Paint restores the painter.
    if (m_borderRound > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(r, m_borderRound, m_borderRound);
    } else {
        painter.fillRect(r, color);
    }
}

void Control::PaintBkImage(QPainter& painter) {
    DrawImageInControl(painter, m_bkImage, m_rcItem);
}

Control* Control::FindControlAt(UiPoint point) {
    // Hidden or mouse-disabled controls are not hit, but disabled ones still are. Right and bottom
    // edges are exclusive.
    if (!m_visible || !m_mouseEnabled) {
        return nullptr;
    }
    if (point.x < m_rcItem.left || point.x >= m_rcItem.right || point.y < m_rcItem.top ||
        point.y >= m_rcItem.bottom) {
        return nullptr;
    }
    return this;
}

}  // namespace ui
