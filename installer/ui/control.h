#pragma once
// The base of every skin control: position and size rules, visibility (with fading), enabled
// state, background colour and image, events. Controls live on their window's thread.
#include <QColor>
#include <QCursor>
#include <QPainter>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/ui/weak_callback.h"
#include "installer/ui/window_types.h"

namespace ui {

class Window;
class Box;
class Control;

constexpr int DUI_LENGTH_STRETCH = -1;
constexpr int DUI_LENGTH_AUTO = -2;

struct UiSize {
    int cx = 0;
    int cy = 0;
};

enum EventType {
    kEventNone,
    kEventClick,
    kEventSelect,
    kEventUnSelect,
    kEventCustomLinkClick,
    kEventMouseEnter,
    kEventMouseLeave,
};

struct EventArgs {
    EventType Type = kEventNone;
    Control* pSender = nullptr;
    UiPoint ptMouse;  // window client coordinates
    WPARAM wParam = 0;
};

// Returns true when the event was handled (the plug-in's handlers always do).
using EventCallback = std::function<bool(const EventArgs&)>;

enum class HorAlign { Left, Center, Right };
enum class VerAlign { Top, Center, Bottom };

// Reads a text alignment: "left", "center"/"hcenter" or "right", optionally with "top",
// "vcenter" or "bottom"; parts the value does not name keep their current value. Pure.
void ParseTextAlign(const std::wstring& value, HorAlign& horizontal, VerAlign& vertical);

// What every node of the control tree has: name, parent, place and size rules.
class PlaceHolder : public SupportWeakCallback {
public:
    virtual ~PlaceHolder() = default;

    const std::wstring& GetName() const { return m_name; }
    void SetName(const std::wstring& name) { m_name = name; }
    Box* GetParent() const { return m_parent; }
    Window* GetWindow() const { return m_window; }

    // Fixed sizes: a pixel count, DUI_LENGTH_AUTO (fits the content) or DUI_LENGTH_STRETCH.
    int GetFixedWidth() const { return m_fixed.cx; }
    int GetFixedHeight() const { return m_fixed.cy; }
    void SetFixedWidth(int width) { m_fixed.cx = width; }
    void SetFixedHeight(int height) { m_fixed.cy = height; }
    const UiRect& GetMargin() const { return m_margin; }
    HorAlign GetHorAlign() const { return m_horAlign; }
    VerAlign GetVerAlign() const { return m_verAlign; }
    bool IsFloat() const { return m_float; }

    // The control's rectangle in window client coordinates, set by the layout.
    const UiRect& GetPos() const { return m_rcItem; }

protected:
    friend class Box;
    friend class Window;
    std::wstring m_name;
    Box* m_parent = nullptr;
    Window* m_window = nullptr;
    UiSize m_fixed{DUI_LENGTH_STRETCH, DUI_LENGTH_STRETCH};
    int m_minWidth = 0;
    int m_maxWidth = 0;  // 0: none
    int m_minHeight = 0;
    int m_maxHeight = 0;
    UiRect m_margin;
    HorAlign m_horAlign = HorAlign::Left;
    VerAlign m_verAlign = VerAlign::Top;
    bool m_float = false;
    UiRect m_rcItem;
};

class Control : public PlaceHolder {
public:
    Control();
    ~Control() override;

    // The skin tag name of the control's class.
    virtual std::wstring GetType() const { return L"Control"; }

    // Applies one skin attribute; unknown ones are ignored. Window's thread.
    virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
    // Applies a list such as a class value: name="value" name='value' ...
    void ApplyAttributeList(const std::wstring& list);
    // Applies the attributes of a global class.
    void SetClass(const std::wstring& className);

    // Visibility: a hidden control takes no input and no layout space.
    virtual void SetVisible(bool visible);
    bool IsVisible() const { return m_visible; }
    // Shows or hides with a fade when the skin asks for one ("fadealpha"), else at once.
    void SetFadeVisible(bool visible);
    virtual void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    // Whether the control and all its parents are visible and enabled.
    bool IsReallyVisible() const;
    bool IsReallyEnabled() const;
    bool IsMouseEnabled() const { return m_mouseEnabled; }

    void SetBkColor(const std::wstring& color) {
        m_bkColor = color;
        Invalidate();
    }
    void SetBkImage(const std::wstring& image) {
        m_bkImage = image;
        Invalidate();
    }
    const std::wstring& GetBkImage() const { return m_bkImage; }
    const std::wstring& GetClassName() const { return m_className; }

    // Events: handlers run on the window's thread in attach order; the first one returning false
    // stops the rest.
    void AttachEvent(EventType type, EventCallback callback);
    void AttachClick(EventCallback callback) { AttachEvent(kEventClick, std::move(callback)); }
    void AttachSelect(EventCallback callback) { AttachEvent(kEventSelect, std::move(callback)); }
    void AttachUnSelect(EventCallback callback) { AttachEvent(kEventUnSelect, std::move(callback)); }
    void AttachCustomLinkClick(EventCallback callback) {
        AttachEvent(kEventCustomLinkClick, std::move(callback));
    }
    // Runs the handlers of type; returns false when one stopped the chain.
    bool SendEvent(EventType type, UiPoint point = {}, WPARAM wParam = 0);

    // Layout.
    virtual UiSize EstimateSize(UiSize available);
    virtual void SetPos(const UiRect& rc);
    // Asks the window for a new layout (sizes may have changed) or a repaint.
    void Arrange();
    void Invalidate();

    // Drawing, in window client coordinates, clipped to the control.
    void Paint(QPainter& painter);
    virtual void PaintBkColor(QPainter& painter);
    virtual void PaintBkImage(QPainter& painter);
    virtual void PaintStatusImage(QPainter& painter) {}
    virtual void PaintText(QPainter& painter) {}
    virtual void PaintChild(QPainter& painter) {}

    // Input, from the window surface.
    virtual Control* FindControlAt(UiPoint point);
    virtual Control* FindSubControl(const std::wstring& name) { return nullptr; }
    virtual void OnMouseEnter() {}
    virtual void OnMouseLeave() {}
    virtual void OnMouseMove(UiPoint point) {}
    virtual void OnButtonDown(UiPoint point) {}
    virtual void OnButtonUp(UiPoint point, bool inside) {}
    virtual void OnDoubleClick(UiPoint point) {}
    virtual QCursor GetCursor(UiPoint point) const { return Qt::ArrowCursor; }
    // Whether a press here starts a caption drag (plain areas do, interactive controls not).
    virtual bool IsInteractive() const { return false; }

    // A parent's visibility changed: visible is whether every parent is now visible.
    virtual void SetInternVisible(bool visible) {}

    // Called once the control is in its window's tree.
    virtual void Init() {}
    void SetWindow(Window* window, Box* parent);

    // Opacity of the fade (0..255).
    int GetAlpha() const { return m_alpha; }

protected:
    // Content size for DUI_LENGTH_AUTO.
    virtual UiSize EstimateContent(UiSize available) { return {0, 0}; }
    virtual void OnVisibilityChanged(bool visible) {}
    QColor ResolveColor(const std::wstring& nameOrValue) const;

    std::wstring m_className;
    std::wstring m_bkColor;
    std::wstring m_bkImage;
    std::wstring m_borderColor;
    int m_borderSize = 0;
    int m_borderRound = 0;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_mouseEnabled = true;
    bool m_fadeAlpha = false;
    bool m_fadingOut = false;  // hidden, still drawn while it fades
    int m_fadeGeneration = 0;
    int m_alpha = 255;
    std::map<EventType, std::vector<EventCallback>> m_events;
};

}  // namespace ui
