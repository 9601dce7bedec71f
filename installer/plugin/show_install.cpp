#include "installer/plugin/show_install.h"

#include <QApplication>

#include <mutex>
#include <type_traits>
#include <variant>

#include "installer/core/app_config.h"
#include "installer/core/log.h"
#include "installer/core/overlay_values.h"
#include "installer/core/resources.h"
#include "installer/core/util.h"
#include "installer/dialogs/install_dialog.h"
#include "installer/plugin/startup.h"
#include "installer/tracking/install_tracking.h"
#include "installer/ui/global_manager.h"
#include "installer/ui/message_loop.h"
#include "installer/ui/toolkit_startup.h"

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

std::optional<std::vector<std::uint8_t>> LoadResource(int id, const std::wstring& type) {
    const auto bytes = FindResource(zu::util::WideToUtf8(type), id);
    if (!bytes)
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The start-up properties as the analytics manager takes them.
PropMap ToPropMap(const zu::analytics::PropertiesNode& node) {
    PropMap map;
    for (const auto& [key, value] : node.entries()) {
        const std::wstring name = zu::util::Utf8ToWide(key);
        if (const auto* number = std::get_if<int64_t>(&value))
            map[name] = (*number >= INT32_MIN && *number <= INT32_MAX)
                            ? PropValue::Int(static_cast<int32_t>(*number))
                            : PropValue::Int64(*number);
        else if (const auto* text = std::get_if<std::string>(&value))
            map[name] = PropValue::String(zu::util::Utf8ToWide(*text));
    }
    return map;
}

// The toolkit and the analytics start once per process, on the first wizard's thread.
void StartOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const ui::ToolkitStartupResult toolkit = ui::StartToolkitFromResources(LoadResource);
        if (!toolkit.skinOpened || !toolkit.started)
            ZU_LOG_ERROR << "The window toolkit did not start on the plug-in's skin";
        zu::analytics::PropertiesNode properties;
        int environment = kProductionEnvironment;
        BuildDataTrackProperties(zu::AppConfig::instance(), CurrentOverlayChannel(), properties, environment);
        StartInstallTracking(zu::util::Utf8ToWide(TempFolderWithSeparator()), ToPropMap(properties),
                             environment);
    });
}

}  // namespace

int RunInstallWizard(void* parentWindow) {
    EnsureApplication();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ZU_LOG_ERROR << "The host's application object cannot show windows";
        return 0;
    }
    StartOnce();

    const auto parent = static_cast<ui::HWND>(reinterpret_cast<std::uintptr_t>(parentWindow));
    auto* dialog = new CInstallDialog();
    const ui::HWND hwnd = dialog->Create(
        ui::IsWindow(parent) ? parent : 0, zu::AppConfig::instance().appName(),
        ui::WS_POPUP | ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN | ui::WS_MINIMIZEBOX, 0, true);
    if (!ui::IsWindow(hwnd)) {
        ZU_LOG_ERROR << "The install window could not be created";
        return 0;
    }
    dialog->CenterWindow();
    dialog->ShowWindow(true, true);
    ui::RunMessageLoop();

    // Closing the window does not stop a run: the host must not unload or exit under it.
    ZuInstaller::WaitForRunsToEnd();
    FlushInstallTracking();
    return 0;
}

}  // namespace zu::installer
