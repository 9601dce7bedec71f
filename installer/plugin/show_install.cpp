#include "installer/plugin/show_install.h"

#include <QApplication>

#include <mutex>

#include "installer/core/log.h"
#include "installer/dialogs/install_dialog.h"
#include "installer/tracking/install_tracking.h"
#include "installer/ui/message_loop.h"

namespace zu::installer {

namespace {

void EnsureApplication() {
    if (QCoreApplication::instance())
        return;
    // Made once on the thread that shows the first window; lives as long as the process.
    static int argc = 1;
    static char name[] = "VyInstallPlugin";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// The analytics get the screen once per process, when the first wizard's application exists.
void HandOverScreenOnce() {
    static std::once_flag once;
    std::call_once(once, [] { HandOverScreen(); });
}

}  // namespace

int RunInstallWizard(void* parentWindow) {
    EnsureApplication();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ZU_LOG_ERROR << "The host's application object cannot show windows";
        return 0;
    }
    HandOverScreenOnce();

    const auto parent = static_cast<ui::HWND>(reinterpret_cast<std::uintptr_t>(parentWindow));
    auto* dialog = new CInstallDialog();
    // No title here: the dialog names its window after the game once its skin is in place.
    const ui::HWND hwnd =
        dialog->Create(ui::IsWindow(parent) ? parent : 0, L"",
                       ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_THICKFRAME | ui::WS_MINIMIZEBOX, 0, true);
    if (!ui::IsWindow(hwnd)) {
        ZU_LOG_ERROR << "The install window could not be created";
        return 0;
    }
    dialog->CenterWindow();
    dialog->ShowWindow(true, true);
    ui::RunMessageLoop();

    // Closing the window does not stop a run: the host must not unload or exit under it.
    ZuInstaller::WaitForRunsToEnd();
    return 0;
}

}  // namespace zu::installer
