/*
 * Connects one frameless Qt top-level widget to its toolkit window. Paint events draw the window's
 * root control tree. Left-button press, release, move and leave events become the window's
 * OnSurface calls in widget coordinates. Resizes rearrange the tree, and close requests go to the
 * window's deferred close. Each handler checks the back-link first, because Detach clears it while
 * the widget may still receive events.
 */
#include "installer/ui/window_surface.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>

#include "installer/ui/window.h"

namespace ui {

WindowSurface::WindowSurface(Window* window, QWidget* ownerSurface, bool layered)
    : QWidget(ownerSurface, Qt::Window | Qt::FramelessWindowHint), m_window(window), m_layered(layered) {
    setMouseTracking(true);
    // Qt does not delete the widget when it closes; the widget's lifetime stays with the window.
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (layered) {
        setAttribute(Qt::WA_TranslucentBackground);
    }
}

void WindowSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_layered) {
        // Source mode clears the translucent surface to full transparency on each paint, so no
        // earlier frame shows through. The tree then draws over it in normal blending.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_window && m_window->GetRoot()) {
        m_window->GetRoot()->Paint(painter);
    }
}

void WindowSurface::mousePressEvent(QMouseEvent* event) {
    if (m_window && event->button() == Qt::LeftButton) {
        m_window->OnSurfaceButtonDown(UiPoint{event->pos().x(), event->pos().y()}, event->globalPos());
    }
}

void WindowSurface::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is handled as a second press, so a quick second click still reaches the
    // controls.
    mousePressEvent(event);
}

void WindowSurface::mouseReleaseEvent(QMouseEvent* event) {
    if (m_window && event->button() == Qt::LeftButton) {
        m_window->OnSurfaceButtonUp(UiPoint{event->pos().x(), event->pos().y()});
    }
}

void WindowSurface::mouseMoveEvent(QMouseEvent* event) {
    if (m_window) {
        m_window->OnSurfaceMouseMove(UiPoint{event->pos().x(), event->pos().y()},
                                     (event->buttons() & Qt::LeftButton) != 0, event->globalPos());
    }
}

void WindowSurface::leaveEvent(QEvent*) {
    if (m_window) {
        m_window->OnSurfaceLeave();
    }
}

void WindowSurface::resizeEvent(QResizeEvent*) {
    if (m_window) {
        m_window->ArrangeRoot();
    }
}

void WindowSurface::closeEvent(QCloseEvent* event) {
    // The window system's close goes through the window's own deferred close.
    event->ignore();
    if (m_window) {
        m_window->OnSurfaceCloseRequest();
    }
}

}  // namespace ui
