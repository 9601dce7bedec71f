/*
 * A check box built on Button: a click flips the selected flag and raises select or unselect, then
 * click. While selected it draws from its own four state images, falling back to the selected
 * normal image.
 */
#pragma once
// A check box: a button that toggles its selection on click and raises select or unselect.
#include "installer/ui/button.h"

namespace ui {

class CheckBox : public Button {
public:
    std::wstring GetType() const override { return L"CheckBox"; }

    bool IsSelected() const { return m_selected; }
    // Sets the selection; raises select/unselect only when triggerEvent. Window's thread.
    void Selected(bool selected, bool triggerEvent = false) {
        // Setting the current value again is a no-op, so there is no repaint and no event; skin
        // loading goes through SetAttribute with events off.
        if (m_selected == selected) {
            return;
        }
        m_selected = selected;
        Invalidate();
        if (triggerEvent) {
            SendEvent(selected ? kEventSelect : kEventUnSelect);
        }
    }

    void SetAttribute(const std::wstring& name, const std::wstring& value) override {
        if (name == L"selected") {
            Selected(value == L"true", false);
        } else if (name == L"selectednormalimage") {
            m_selectedImages[0] = value;
        } else if (name == L"selectedhotimage") {
            m_selectedImages[1] = value;
        } else if (name == L"selectedpushedimage") {
            m_selectedImages[2] = value;
        } else if (name == L"selecteddisabledimage") {
            m_selectedImages[3] = value;
        } else {
            Button::SetAttribute(name, value);
        }
        Invalidate();
    }

    void Activate(UiPoint point) override {
        // Select or unselect is raised before click, so click handlers already see the new state.
        Selected(!m_selected, true);
        SendEvent(kEventClick, point);
    }

protected:
    const std::wstring& StateImage(ControlState state) const override {
        if (!m_selected) {
            return Button::StateImage(state);
        }
        const int i = static_cast<int>(state);
        // The state's value indexes the slots filled by the selected*image attributes; an empty
        // slot falls back to slot 0.
        return !m_selectedImages[i].empty() ? m_selectedImages[i] : m_selectedImages[0];
    }

private:
    bool m_selected = false;
    std::wstring m_selectedImages[4];
};

}  // namespace ui
