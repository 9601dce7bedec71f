/*
 * Adds button state tracking and painting on top of a label. Mouse enter, leave, press and release
 * move the stored state, which GetState overrides with Disabled when the control is not really
 * enabled. Painting picks that state's image and text colour. A release inside calls Activate,
 * which by default sends the click event. SetState invalidates only on an actual change.
 */
#pragma once
// A push button: images and text colours per state (normal, hot, pushed, disabled); a click is a
// press and release inside it while it is visible and enabled.
#include "installer/ui/label.h"

namespace ui {

enum class ControlState { Normal, Hot, Pushed, Disabled };

template <typename InheritType = Control>
class ButtonTemplate : public LabelTemplate<InheritType> {
public:
    std::wstring GetType() const override { return L"Button"; }
    bool IsInteractive() const override { return true; }
    QCursor GetCursor(UiPoint) const override { return Qt::PointingHandCursor; }
    ControlState GetState() const { return !this->IsReallyEnabled() ? ControlState::Disabled : m_state; }

    void SetAttribute(const std::wstring& name, const std::wstring& value) override {
        if (name == L"normalimage") {
            m_images[0] = value;
        } else if (name == L"hotimage") {
            m_images[1] = value;
        } else if (name == L"pushedimage") {
            m_images[2] = value;
        } else if (name == L"disabledimage") {
            m_images[3] = value;
        } else if (name == L"hottextcolor") {
            m_hotTextColor = value;
        } else if (name == L"pushedtextcolor") {
            m_pushedTextColor = value;
        } else {
            LabelTemplate<InheritType>::SetAttribute(name, value);
        }
        // Every attribute triggers a redraw, including those the base class handles.
        this->Invalidate();
    }

    void OnMouseEnter() override { SetState(ControlState::Hot); }
    void OnMouseLeave() override { SetState(ControlState::Normal); }
    void OnButtonDown(UiPoint) override { SetState(ControlState::Pushed); }
    void OnButtonUp(UiPoint point, bool inside) override {
        // A release outside only returns the state to Normal, with no activation.
        SetState(inside ? ControlState::Hot : ControlState::Normal);
        if (inside) {
            Activate(point);
        }
    }

    // What a click does; the base raises the click event. Window's thread.
    virtual void Activate(UiPoint point) { this->SendEvent(kEventClick, point); }

    void PaintStatusImage(QPainter& painter) override {
        const std::wstring& image = StateImage(GetState());
        DrawImageInControl(painter, image, this->GetPos());
    }

protected:
    void SetState(ControlState state) {
        if (m_state != state) {
            m_state = state;
            this->Invalidate();
        }
    }
    virtual const std::wstring& StateImage(ControlState state) const {
        // The index follows the enum order Normal, Hot, Pushed, Disabled, which matches m_images.
        // An empty state image falls back to the normal one.
        const int i = static_cast<int>(state);
        return !m_images[i].empty() ? m_images[i] : m_images[0];
    }
    void PaintText(QPainter& painter) override {
        // The colour is swapped only for the base PaintText call and restored afterwards, so the
        // stored colour stays unchanged; Disabled has no colour of its own here.
        const std::wstring saved = this->m_textColor;
        const ControlState state = GetState();
        if (state == ControlState::Hot && !m_hotTextColor.empty()) {
            this->m_textColor = m_hotTextColor;
        } else if (state == ControlState::Pushed && !m_pushedTextColor.empty()) {
            this->m_textColor = m_pushedTextColor;
        }
        LabelTemplate<InheritType>::PaintText(painter);
        this->m_textColor = saved;
    }

    ControlState m_state = ControlState::Normal;
    std::wstring m_images[4];
    std::wstring m_hotTextColor;
    std::wstring m_pushedTextColor;
};

using Button = ButtonTemplate<Control>;

}  // namespace ui
