/*
 * Backs each toolkit window with a Qt surface widget and a registered handle; live windows sit in
 * a per-thread list that FromHWND searches. Create links a window to its owner, builds the
 * surface, runs OnCreate and installs a root box. Close only posts WM_CLOSE, and
 * DispatchWindowMessage answers it with DestroyNow, which tears down owned pop-ups, the root, the
 * handle and the surface before OnFinalMessage. Surface mouse events track hovered and pressed
 * controls, drag by the caption, and are refused once the window or an owner is closing.
 */
#include "installer/ui/window.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "installer/ui/global_manager.h"
#include "installer/ui/ui_log.h"
#include "installer/ui/window_surface.h"
#include "platform/text.h"

namespace ui {
namespace {

// thread_local, so FromHWND and GetAllWindows see only windows created on the calling thread.
std::vector<Window*>& LiveWindows() {
    thread_local std::vector<Window*> windows;
    return windows;
}

}  // namespace

Window::Window() = default;

// Unlike DestroyNow, this path sends no WM_DESTROY and calls no OnFinalMessage; it only unlinks
// the window and releases the root and surface.
Window::~Window() {
    // Deleted without going through Close (or from OnFinalMessage): make sure nothing refers here.
    if (m_hWnd && !m_destroying) {
        m_destroying = true;
        // Pop-ups go first: their surfaces are children of this one's.
        DetachFromOwners();
        UnregisterWindowHandle(m_hWnd);
    }
    auto& live = LiveWindows();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    m_root.reset();
    if (m_surface) {
        m_surface->Detach();
        m_surface->hide();
        // deleteLater lets the event loop free the widget after the current event rather than
        // inside it.
        m_surface->deleteLater();
        m_surface = nullptr;
    }
}

HWND Window::Create(HWND parent, const std::wstring& windowName, std::uint32_t style, std::uint32_t exStyle,
                    bool isLayeredWindow, const UiRect& rc) {
    (void)exStyle;
    // A parent counts as owner only when it is a live toolkit window; any other handle leaves the
    // window unowned and its surface without a parent surface.
    Window* owner = FromHWND(parent);
    m_owner = owner ? parent : 0;
    m_layered = isLayeredWindow;
    m_hWnd = RegisterWindowHandle(this);
    LiveWindows().push_back(this);
    if (owner) {
        owner->m_ownedWindows.push_back(m_hWnd);
    }
    m_surface = new WindowSurface(this, owner ? owner->m_surface : nullptr, isLayeredWindow);
    m_surface->setWindowTitle(QString::fromStdWString(windowName));
    if (!rc.IsEmpty()) {
        m_surface->setGeometry(rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
    }
    // OnCreate may close or destroy the window; the copied handle and the life token tell whether
    // it survived, and 0 is returned if not.
    const HWND self = m_hWnd;
    auto alive = GetWeakFlag();
    OnCreate();
    if (alive.expired() || !IsWindow(self)) {
        return 0;
    }
    if (!m_root) {
        AttachRoot(new Box());
    }
    ArrangeRoot();
    if (style & WS_VISIBLE) {
        ShowWindow(true, true);
    }
    return m_hWnd;
}

void Window::AttachRoot(Box* root) {
    m_root.reset(root);
    if (m_root) {
        m_root->SetWindowRecursive(this);
        m_root->InitRecursive();
    }
    ArrangeRoot();
}

void Window::ShowWindow(bool show, bool takeFocus) {
    if (!m_surface) {
        return;
    }
    if (!show) {
        m_surface->hide();
        return;
    }
    m_surface->show();
    if (takeFocus) {
        m_surface->raise();
        m_surface->activateWindow();
    }
}

// Centres on the owner's frame, else on the primary screen's work area; for a 1920x1040 area at
// 0,0 and a 600x400 window the top left is (660, 320).
void Window::CenterWindow() {
    if (!m_surface) {
        return;
    }
    QRect area;
    if (Window* owner = FromHWND(m_owner); owner && owner->m_surface) {
        area = owner->m_surface->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isEmpty()) {
        return;
    }
    const QSize size = m_surface->size();
    m_surface->move(area.x() + (area.width() - size.width()) / 2,
                    area.y() + (area.height() - size.height()) / 2);
}

// Closing is asynchronous: nRet travels as WM_CLOSE's wParam, and the window is destroyed only
// when that message is dispatched.
void Window::Close(UINT nRet) {
    if (m_hWnd && !m_destroying) {
        // From now on the window takes no input: a second press cannot answer twice.
        m_closePending = true;
        PostMessageW(m_hWnd, WM_CLOSE, nRet, 0);
    }
}

bool Window::IsMinimized() const {
    return m_surface && m_surface->isMinimized();
}

void Window::SetText(const std::wstring& text) {
    if (m_surface) {
        m_surface->setWindowTitle(QString::fromStdWString(text));
    }
}

std::wstring Window::GetText() const {
    return m_surface ? m_surface->windowTitle().toStdWString() : std::wstring();
}

void Window::SetIcon(const QIcon& icon) {
    if (m_surface) {
        m_surface->setWindowIcon(icon);
    }
}

Control* Window::FindControl(const std::wstring& name) const {
    if (!m_root || name.empty()) {
        return nullptr;
    }
    if (m_root->GetName() == name) {
        return m_root.get();
    }
    return m_root->FindSubControl(name);
}

void Window::LogMissingControl(const std::wstring& name) const {
    UI_LOG(spdlog::level::warn, "ui::Window::FindControlAs",
           "{} has no control {}; what needs it is switched off",
           zu::platform::wideToUtf8(GetWindowClassName()), zu::platform::wideToUtf8(name));
}

// Only positive sizes are scaled: 500x300 at scale 1.5 becomes 750x450. -1 by -1 takes the owner's
// client size unscaled; any other non-positive size leaves the surface unchanged.
void Window::SetInitSize(int cx, int cy, bool containShadow, bool needDpiScale) {
    (void)containShadow;  // these windows have no shadow frame
    if (needDpiScale && cx > 0 && cy > 0) {
        cx = static_cast<int>(cx * GlobalManager::GetDpiScale());
        cy = static_cast<int>(cy * GlobalManager::GetDpiScale());
    }
    if (cx == -1 && cy == -1) {
        if (Window* owner = FromHWND(m_owner)) {
            const UiSize size = owner->GetClientSize();
            cx = size.cx;
            cy = size.cy;
        }
    }
    if (m_surface && cx > 0 && cy > 0) {
        m_surface->resize(cx, cy);
        ArrangeRoot();
    }
}

UiSize Window::GetClientSize() const {
    return m_surface ? UiSize{m_surface->width(), m_surface->height()} : UiSize{};
}

LRESULT Window::HandleMessage(UINT, WPARAM, LPARAM) {
    return 0;
}

void Window::OnFinalMessage(HWND) {}

// HandleMessage sees WM_CLOSE first; the window is destroyed afterwards whatever it returns, so no
// member may be touched after DestroyNow.
LRESULT Window::DispatchWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = HandleMessage(msg, wParam, lParam);
    if (msg == WM_CLOSE) {
        DestroyNow();  // may delete this
    }
    return result;
}

void Window::DestroyNow() {
    if (m_destroying || !m_hWnd) {
        return;
    }
    // Set first, so reentrant calls return at once and FromHWND no longer finds this window, which
    // keeps pop-ups from unlinking themselves from it.
    m_destroying = true;
    const HWND hwnd = m_hWnd;
    DetachFromOwners();
    HandleMessage(WM_DESTROY, 0, 0);
    // From here on, callbacks and timers bound to the window's token do nothing.
    CancelWeakCallbacks();
    // Cleared before the root is freed, so no pointer to a destroyed control remains.
    m_hot = nullptr;
    m_pressed = nullptr;
    m_root.reset();
    UnregisterWindowHandle(hwnd);
    auto& live = LiveWindows();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    if (m_surface) {
        m_surface->Detach();
        m_surface->hide();
        m_surface->deleteLater();
        m_surface = nullptr;
    }
    OnFinalMessage(hwnd);
}

void Window::DetachFromOwners() {
    // Owned pop-ups are destroyed without running any of their handlers.
    const std::vector<HWND> owned = m_ownedWindows;
    m_ownedWindows.clear();
    for (HWND child : owned) {
        if (Window* popup = FromHWND(child)) {
            popup->DestroyNow();
        }
    }
    if (Window* owner = FromHWND(m_owner)) {
        auto& list = owner->m_ownedWindows;
        list.erase(std::remove(list.begin(), list.end(), m_hWnd), list.end());
    }
}

std::vector<Window*> Window::GetAllWindows() {
    return LiveWindows();
}

Window* Window::FromHWND(HWND hwnd) {
    if (!hwnd) {
        return nullptr;
    }
    for (Window* w : LiveWindows()) {
        if (w->m_hWnd == hwnd && !w->m_destroying) {
            return w;
        }
    }
    return nullptr;
}

void Window::ArrangeRoot() {
    if (m_root && m_surface) {
        m_root->SetPos(UiRect{0, 0, m_surface->width(), m_surface->height()});
        m_surface->update();
    }
}

void Window::InvalidateSurface() {
    if (m_surface) {
        m_surface->update();
    }
}

QWidget* Window::GetSurface() const {
    return m_surface;
}

bool Window::IsWithin(Control* control, Control* ancestor) {
    for (Control* c = control; c; c = c->GetParent()) {
        if (c == ancestor) {
            return true;
        }
    }
    return false;
}

// Hover and press are dropped when the tracked control is the hidden one or lies inside it; the
// hovered control also gets its leave event.
void Window::OnControlHidden(Control* control) {
    if (m_hot && IsWithin(m_hot, control)) {
        m_hot->OnMouseLeave();
        m_hot = nullptr;
    }
    if (m_pressed && IsWithin(m_pressed, control)) {
        m_pressed = nullptr;
    }
}

void Window::OnControlGone(Control* control) {
    if (m_hot == control) {
        m_hot = nullptr;
    }
    if (m_pressed == control) {
        m_pressed = nullptr;
    }
}

// During a caption drag the window moves by the pointer's travel since the press; any move without
// the button held ends the drag.
void Window::OnSurfaceMouseMove(UiPoint point, bool buttonDown, const QPoint& globalPos) {
    if (m_dragging) {
        if (buttonDown && m_surface) {
            m_surface->move(m_dragStartWindowPos + (globalPos - m_dragStartGlobal));
        } else {
            m_dragging = false;
        }
        return;
    }
    // Disabled controls count as no hit, so they get no hover and the arrow cursor shows.
    Control* hit = m_root ? m_root->FindControlAt(point) : nullptr;
    if (hit && !hit->IsReallyEnabled()) {
        hit = nullptr;
    }
    if (hit != m_hot) {
        if (m_hot) {
            m_hot->OnMouseLeave();
        }
        m_hot = hit;
        if (m_hot) {
            m_hot->OnMouseEnter();
        }
    }
    if (m_hot) {
        m_hot->OnMouseMove(point);
    }
    if (m_surface) {
        m_surface->setCursor(m_hot ? m_hot->GetCursor(point) : QCursor(Qt::ArrowCursor));
    }
}

bool Window::IsClosing() const {
    // A pop-up goes with its owner: once the owner is closing, the pop-up can no longer answer.
    for (const Window* w = this; w; w = FromHWND(w->m_owner)) {
        if (w->m_closePending || w->m_destroying) {
            return true;
        }
    }
    return false;
}

void Window::OnSurfaceButtonDown(UiPoint point, const QPoint& globalPos) {
    if (IsClosing()) {
        return;
    }
    Control* hit = m_root ? m_root->FindControlAt(point) : nullptr;
    if (hit && !hit->IsReallyEnabled()) {
        hit = nullptr;
    }
    // The caption is inset from the right by m_captionRect.right: with a 600-wide surface and
    // right 100, x must be below 500; bottom is exclusive.
    const bool inCaption = point.y >= m_captionRect.top && point.y < m_captionRect.bottom &&
                           point.x >= m_captionRect.left &&
                           (m_surface == nullptr || point.x < m_surface->width() - m_captionRect.right);
    // An interactive control takes the press and never starts a drag; a non-interactive one sees
    // the press, and if it survives, a press in the caption still starts a drag.
    if (hit && hit->IsInteractive()) {
        m_pressed = hit;
        hit->OnButtonDown(point);
        return;
    }
    if (hit) {
        auto alive = hit->GetWeakFlag();
        hit->OnButtonDown(point);
        if (alive.expired()) {
            return;
        }
    }
    if (inCaption && m_surface) {
        m_dragging = true;
        m_dragStartGlobal = globalPos;
        m_dragStartWindowPos = m_surface->pos();
    }
}

void Window::OnSurfaceButtonUp(UiPoint point) {
    m_dragging = false;
    if (IsClosing()) {
        m_pressed = nullptr;
        return;
    }
    // The press ends wherever the release lands; inside is true only when released over the same
    // control while it is still visible and enabled.
    Control* pressed = m_pressed;
    m_pressed = nullptr;
    if (!pressed) {
        return;
    }
    Control* hit = m_root ? m_root->FindControlAt(point) : nullptr;
    const bool inside = hit == pressed && pressed->IsReallyVisible() && pressed->IsReallyEnabled();
    pressed->OnButtonUp(point, inside);
}

void Window::OnSurfaceLeave() {
    if (m_hot) {
        m_hot->OnMouseLeave();
        m_hot = nullptr;
    }
}

void Window::OnSurfaceCloseRequest() {
    Close(IDCANCEL);
}

// Maps the show commands onto the surface; any other command just shows it. Returns false when the
// handle names no live window with a surface.
bool ShowWindow(HWND hwnd, int cmd) {
    Window* window = Window::FromHWND(hwnd);
    if (!window || !window->GetSurface()) {
        return false;
    }
    QWidget* surface = window->GetSurface();
    switch (cmd) {
        case SW_HIDE:
            surface->hide();
            break;
        case SW_MINIMIZE:
            surface->showMinimized();
            break;
        case SW_RESTORE:
            surface->showNormal();
            break;
        default:
            surface->show();
            break;
    }
    return true;
}

}  // namespace ui
