#pragma once
// A horizontal progress bar: the background image, then the "progressimage" over the filled part
// (value between min and max).
#include <algorithm>

#include "installer/ui/label.h"

namespace ui {

class Progress : public Label {
public:
    std::wstring GetType() const override { return L"Progress"; }

    void SetValue(double value) {
        m_value = value;
        Invalidate();
    }
    double GetValue() const { return m_value; }
    void SetMaxValue(int value) {
        m_max = value;
        Invalidate();
    }
    void SetMinValue(int value) {
        m_min = value;
        Invalidate();
    }

    // Width in pixels of the filled part. No I/O; window's thread.
    int GetFilledWidth() const {
        const int width = GetPos().GetWidth();
        if (m_max <= m_min) {
            return 0;
        }
        const double ratio = std::clamp((m_value - m_min) / double(m_max - m_min), 0.0, 1.0);
        return static_cast<int>(width * ratio);
    }

    void SetAttribute(const std::wstring& name, const std::wstring& value) override {
        if (name == L"value") {
            SetValue(ParseInt(value));
        } else if (name == L"min") {
            SetMinValue(ParseInt(value));
        } else if (name == L"max") {
            SetMaxValue(ParseInt(value));
        } else if (name == L"progressimage") {
            m_progressImage = value;
            Invalidate();
        } else if (name == L"horizontal") {
            // Only horizontal bars are drawn.
        } else {
            Label::SetAttribute(name, value);
        }
    }

    void PaintStatusImage(QPainter& painter) override {
        const int filled = GetFilledWidth();
        if (filled <= 0 || m_progressImage.empty()) {
            return;
        }
        UiRect rc = GetPos();
        rc.right = rc.left + filled;
        DrawImageInControl(painter, m_progressImage, rc);
    }

protected:
    double m_value = 0;
    int m_min = 0;
    int m_max = 100;
    std::wstring m_progressImage;
};

}  // namespace ui
