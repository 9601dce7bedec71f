/*
 * Turns a background image about the control's centre: a 50 ms timer bound to the control's life
 * token steps the angle, and each paint rotates the painter about the centre before drawing the
 * image over the control's rectangle.
 */
#include "installer/ui/rotate_image.h"

#include "installer/ui/global_manager.h"
#include "installer/ui/image_attribute.h"
#include "installer/ui/timer_manager.h"

namespace ui {

RotateImage::RotateImage() {
    TimerManager::AddCancelableTimer(
        GetWeakFlag(), [this] { Turn(); }, 50);
}

// Steps 5 degrees per tick; from 360 the next step gives 365, which resets to 0, so the cycle runs
// 0, 5, ..., 360, 0.
void RotateImage::Turn() {
    m_angle += 5;
    if (m_angle < 0 || m_angle > 360) {
        m_angle = 0;
    }
    Invalidate();
}

void RotateImage::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name != L"bkimage") {
        Control::SetAttribute(name, value);
        return;
    }
    m_image.reset();
    const ImageAttribute image = ImageAttribute::Parse(value);
    if (!image.IsEmpty()) {
        m_image = GlobalManager::GetImage(image.file);
    }
    Invalidate();
}

void RotateImage::PaintBkImage(QPainter& painter) {
    if (!m_image) {
        return;
    }
    const UiRect& rc = GetPos();
    const QPointF centre(rc.left + rc.GetWidth() / 2.0, rc.top + rc.GetHeight() / 2.0);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(centre);
    painter.rotate(m_angle);
    painter.translate(-centre);
    painter.drawImage(QRect(rc.left, rc.top, rc.GetWidth(), rc.GetHeight()), *m_image);
    painter.restore();
}

}  // namespace ui
