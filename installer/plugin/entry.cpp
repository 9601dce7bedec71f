// The plug-in's two entry points: start-up when the host loads the library, and ShowInstall.
#include "installer/plugin/show_install.h"
#include "installer/plugin/startup.h"
#include "installer/tracking/install_tracking.h"

namespace {

// Stands in for the library's process-attach notification.
__attribute__((constructor)) void OnProcessAttach() {
    zu::installer::RunStartup();
}

}  // namespace

// The only export. Shows the install wizard on the calling thread and returns 0 when it closes,
// whatever the outcome.
extern "C" __attribute__((visibility("default"))) int ShowInstall(void* parentWindow) {
    try {
        zu::installer::RunInstallWizard(parentWindow);
        // The host may end the process as soon as this returns: give the last events their chance.
        zu::installer::FlushInstallTracking();
    } catch (...) {
    }
    return 0;
}
