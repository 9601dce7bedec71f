#pragma once
// A top-level window of the toolkit: a handle in the window registry, a control tree, and one Qt
// widget (the surface) that draws the tree and feeds it mouse input. Pop-ups are windows owned by
// another window; they are destroyed with their owner.
#include <QIcon>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "installer/ui/box.h"
#include "installer/ui/message_loop.h"
#include "installer/ui/weak_callback.h"

class QWidget;

namespace ui {

class WindowSurface;

class Window : public virtual SupportWeakCallback, public MessageTarget {
public:
    Window();
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Creates the window: a handle, the surface (hidden unless style has WS_VISIBLE), then
    // OnCreate. parent: the owner when it is one of this process's windows. rc: initial place
    // (empty: the skin decides). Returns the handle. GUI thread.
    HWND Create(HWND parent, const std::wstring& windowName, std::uint32_t style, std::uint32_t exStyle,
                bool isLayeredWindow = true, const UiRect& rc = UiRect());
    HWND GetHWND() const { return m_hWnd; }
    HWND GetOwnerHWND() const { return m_owner; }

    void ShowWindow(bool show = true, bool takeFocus = true);
    void CenterWindow();
    // Closes the window after the current message: a handler may close its own window (or its
    // owner) safely. Mouse input stops at once. GUI thread; from another thread post WM_CLOSE.
    void Close(UINT nRet = IDOK);
    // Whether this window or one of its owners has been asked to close: it then takes no input.
    bool IsClosing() const;
    bool IsMinimized() const;

    void SetText(const std::wstring& text);
    std::wstring GetText() const;
    void SetIcon(const QIcon& icon);

    Box* GetRoot() const { return m_root.get(); }
    // Finds a control of this window by name; null when the skin has none. GUI thread.
    Control* FindControl(const std::wstring& name) const;

    // Finds a control of type T by name; logs a warning naming the window and the control when the
    // skin has none (or one of another kind), so the caller can switch off what needs it. GUI thread.
    template <typename T>
    T* FindControlAs(const std::wstring& name) const {
        T* control = dynamic_cast<T*>(FindControl(name));
        if (!control) {
            LogMissingControl(name);
        }
        return control;
    }

    // Sets the initial client size. (-1, -1) takes the owner's client size when there is an owner.
    void SetInitSize(int cx, int cy, bool containShadow = false, bool needDpiScale = true);
    UiSize GetClientSize() const;
    // The top band (in pixels from the top; left/right insets) that moves the window.
    void SetCaptionRect(const UiRect& rc) { m_captionRect = rc; }

    virtual std::wstring GetWindowClassName() const { return L"Window"; }
    // Handles a message; the base handles none and returns 0. Overrides pass on to the base.
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    // Called last, after the window is destroyed (handle dead, controls gone). The base does nothing.
    virtual void OnFinalMessage(HWND hWnd);

    // Every live window of the calling thread, oldest first. GUI thread.
    static std::vector<Window*> GetAllWindows();
    static Window* FromHWND(HWND hwnd);

    // Toolkit internals, GUI thread.
    void AttachRoot(Box* root);
    void ArrangeRoot();
    void InvalidateSurface();
    void OnControlHidden(Control* control);
    void OnControlGone(Control* control);
    QWidget* GetSurface() const;

    // Input from the surface, in client coordinates.
    void OnSurfaceMouseMove(UiPoint point, bool buttonDown, const QPoint& globalPos);
    void OnSurfaceButtonDown(UiPoint point, const QPoint& globalPos);
    void OnSurfaceButtonUp(UiPoint point);
    void OnSurfaceLeave();
    void OnSurfaceCloseRequest();

protected:
    // Builds the window's content after its handle exists, before it is shown.
    virtual void OnCreate() {}

private:
    void LogMissingControl(const std::wstring& name) const;
    LRESULT DispatchWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Tears the window down and calls OnFinalMessage (which may delete this): touch no member after.
    void DestroyNow();
    // Destroys the owned pop-ups and leaves the owner's list. Part of the tear-down.
    void DetachFromOwners();
    static bool IsWithin(Control* control, Control* ancestor);

    HWND m_hWnd = 0;
    HWND m_owner = 0;
    std::vector<HWND> m_ownedWindows;
    std::unique_ptr<Box> m_root;
    WindowSurface* m_surface = nullptr;
    UiRect m_captionRect;
    bool m_layered = true;
    bool m_destroying = false;
    bool m_closePending = false;
    Control* m_hot = nullptr;
    Control* m_pressed = nullptr;
    bool m_dragging = false;
    QPoint m_dragStartGlobal;
    QPoint m_dragStartWindowPos;
};

// The window-system call on a handle: show, hide, minimise or restore. GUI thread.
bool ShowWindow(HWND hwnd, int cmd);

}  // namespace ui
