#pragma once
// A control that turns its image about its centre, 5 degrees every 50 ms.
#include <QImage>

#include <memory>

#include "installer/ui/control.h"

namespace ui {

class RotateImage : public Control {
public:
    RotateImage();
    std::wstring GetType() const override { return L"RotateImage"; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void PaintBkImage(QPainter& painter) override;

    int GetAngle() const { return m_angle; }
    bool HasImage() const { return m_image != nullptr; }
    // One tick of the turn (the timer's work). Window's thread.
    void Turn();

private:
    int m_angle = 0;
    std::shared_ptr<const QImage> m_image;
};

}  // namespace ui
