// Runs one installation the way the install dialog drives it, without the dialog: reads the
// channel data and tracking id of a packed installer host, then installs from the host's setup
// folder ("7z.exe", "data/data.zip") into a target folder through the install facade.
// Usage: installer_install_driver <setup host file> <install folder>
// Prints each progress report; exits 0 when the installation finished, 1 with its message.
//        installer_install_driver --installed
// Prints the installed copy the uninstall entry describes: "installed <version> <folder>" or
// "not installed".
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "installer/core/app_config.h"
#include "installer/core/log.h"
#include "installer/core/overlay_values.h"
#include "installer/core/util.h"
#include "installer/install/channel_handover.h"
#include "installer/install/channel_overlay_reader.h"
#include "installer/install/install_registration.h"
#include "installer/install/zu_installer.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--installed") {
        zu::AppConfig::instance().loadConfig();
        const zu::installer::InstalledInfo info = zu::installer::ReadInstalledInfo();
        if (info.found)
            std::printf("installed %s %s\n", zu::util::WideToUtf8(info.version).c_str(),
                        zu::util::WideToUtf8(info.installDir).c_str());
        else
            std::printf("not installed\n");
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: installer_install_driver <setup host file> <install folder>\n");
        return 2;
    }
    const std::string host = argv[1];
    const std::wstring folder = zu::util::Utf8ToWide(argv[2]);
    zu::installer::log::Open("/dev/stderr", zu::installer::log::Severity::Info);
    zu::AppConfig::instance().loadConfig();

    const zu::installer::OverlayChannel channel =
        zu::installer::ParseOverlayPayload(zu::ChannelOverlayReader().Read(host));
    zu::installer::g_overlayChannelId = channel.channelId;
    zu::installer::g_overlayCochannelId = channel.cochannelId;
    zu::installer::SetInstallerPathForTesting(zu::util::Utf8ToWide(host));

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::wstring failure;
    zu::installer::ZuInstaller installer;
    installer.worker()->SetPluginFolder(zu::util::ModuleDirectoryOf(zu::util::Utf8ToWide(host)));
    installer.SetProgressCallback([](int percent, const std::wstring& text) {
        std::printf("progress %d %s\n", percent, zu::util::WideToUtf8(text).c_str());
        std::fflush(stdout);
    });
    installer.SetFinishCallback([&] {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    });
    installer.SetErrorCallback([&](const std::wstring& message) {
        std::lock_guard<std::mutex> lock(mutex);
        failure = message.empty() ? L"?" : message;
        done.notify_all();
    });
    installer.StartInstall(folder);
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished || !failure.empty(); });
    if (!finished) {
        std::printf("error %s\n", zu::util::WideToUtf8(failure).c_str());
        return 1;
    }
    std::printf("finished\n");
    return 0;
}
