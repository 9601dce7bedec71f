#pragma once
// What ShowInstall does: the GUI application (when the host has none), the window toolkit on the
// plug-in's skin and fonts, the analytics, then the install wizard until its window is gone.

namespace zu::installer {

// Runs the install wizard on the calling thread, over the host's window when it is one of this
// process's windows. Returns once the wizard is closed and any installation it started has ended;
// the queued analytics get a bounded chance to leave. Returns 0. Blocking; the host's thread.
int RunInstallWizard(void* parentWindow);

}  // namespace zu::installer
