#pragma once
// The Qt widget that shows one toolkit window: paints its control tree and turns Qt's mouse and
// close events into the window's input calls.
#include <QWidget>

namespace ui {

class Window;

class WindowSurface : public QWidget {
public:
    WindowSurface(Window* window, QWidget* ownerSurface, bool layered);
    // The window is going away: drop the link before the widget is deleted.
    void Detach() { m_window = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Window* m_window;
    bool m_layered;
};

}  // namespace ui
