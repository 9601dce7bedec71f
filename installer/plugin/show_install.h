#pragma once
// What ShowInstall does: the GUI application (when the host has none), the screen for the
// analytics, then the install wizard until its window is gone.

namespace zu::installer {

// Runs the install wizard on the calling thread, over the host's window when it is one of this
// process's windows. Returns 0 once the wizard is closed and any installation it started has
// ended. Blocking; the host's thread.
int RunInstallWizard(void* parentWindow);

}  // namespace zu::installer
