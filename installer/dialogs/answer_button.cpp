/*
 * Wires a dialog button so each click reports one fixed answer through the dialog's callback; a
 * null button is skipped.
 */
#include "installer/dialogs/answer_button.h"

namespace zu::installer {

void AttachAnswer(ui::Control* button, std::function<void(bool)> answer, bool value) {
    if (!button) {
        return;
    }
    button->AttachClick([answer = std::move(answer), value](const ui::EventArgs&) {
        answer(value);
        return true;
    });
}

}  // namespace zu::installer
