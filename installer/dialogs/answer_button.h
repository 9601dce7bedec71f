#pragma once
// The pop-ups' buttons: a click gives the dialog's answer (true or false), which the dialog
// reports once and then closes on.
#include <functional>

#include "installer/ui/control.h"

namespace zu::installer {

// Makes a click on button call answer(value); nothing when the skin has no button. The handler
// returns true, as every handler of these dialogs does. Window's thread.
void AttachAnswer(ui::Control* button, std::function<void(bool)> answer, bool value);

}  // namespace zu::installer
