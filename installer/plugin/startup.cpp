#include "installer/plugin/startup.h"

#include <filesystem>
#include <system_error>

#include "installer/core/log.h"
#include "installer/core/util.h"
#include "installer/install/channel_overlay_reader.h"
#include "installer/tracking/install_tracking.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace zu::installer {

std::string LogFilePathFor(const std::string& tempFolder, int processId) {
    std::wstring folder = zu::util::Utf8ToWide(tempFolder);
    // "…\Temp\" names the same folder as "…\Temp": drop the trailing separators, never the root.
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/') &&
           zu::util::ModuleDirectoryOf(folder) != folder)
        folder.pop_back();
    const std::wstring parent = zu::util::ModuleDirectoryOf(folder);
    if (folder.empty() || parent.empty() || parent == folder)
        return "";
    std::string path = zu::util::WideToUtf8(parent);
    if (path.back() != '/' && path.back() != '\\')
        path += '/';
    return path + "VyGame/VyInstallPlugin/logs/VyInstallPlugin_" + std::to_string(processId) + ".log";
}

std::string TempFolderWithSeparator() {
    const std::string temp = zu::platform::specialFolderPath(zu::platform::SpecialFolder::Temp);
    if (temp.empty())
        return "";
    return temp.back() == '/' ? temp : temp + "/";
}

void InitLogging() {
    try {
        const std::string file = LogFilePathFor(TempFolderWithSeparator(), zu::platform::currentProcessId());
        if (file.empty())
            return;
        std::string native = file;
        for (char& c : native)
            if (c == '\\')
                c = '/';
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(native).parent_path();
        std::filesystem::create_directories(folder, ec);
        if (ec || !std::filesystem::is_directory(folder, ec))
            return;
        log::Open(native, log::Severity::Warning);
    } catch (...) {
        // Without a log the plug-in still installs.
    }
}

void BuildDataTrackProperties(const zu::AppConfig& config, const OverlayChannel& overlay,
                              zu::PropMap& properties, int& environment) {
    const auto text = [](const std::string& utf8) {
        return zu::PropValue::String(zu::util::Utf8ToWide(utf8));
    };
    if (const int appId = config.dataAppId(); appId != 0)
        properties[L"dataAppId"] = zu::PropValue::Int(appId);
    const std::string platformId = config.platformId();
    properties[L"platformId"] = text(platformId);
    properties[L"platformIdSecond"] =
        text(!overlay.channelId.empty() ? overlay.channelId : config.channelId());
    std::string cochannel = overlay.cochannelId;
    if (cochannel.empty())
        cochannel = config.cochannelId();
    if (cochannel.empty())
        cochannel = platformId;
    properties[L"cochannelId"] = text(cochannel);
    properties[L"gameVersionName"] = text(config.appVersion());
    properties[L"gameVersionCode"] = text(config.appVersion());
    properties[L"cbtVersion"] = text(std::to_string(config.cbtVersion()));
    if (const int env = config.dataEnv(); env != 0)
        environment = env;
}

void RunStartup() {
    try {
        InitLogging();
        // The skin archive (resource "THEME" 102), the drawing library, the fonts ("TTF_FONT" 103
        // and 105) and the window toolkit start here, in that order, once the plug-in has them.
        zu::AppConfig::instance().loadConfig();
        ReadOverlayChannelValues();
        const std::string storageFolder = TempFolderWithSeparator();
        zu::PropMap properties;
        int environment = kProductionEnvironment;
        BuildDataTrackProperties(zu::AppConfig::instance(), CurrentOverlayChannel(), properties, environment);
        StartInstallTracking(zu::util::Utf8ToWide(storageFolder), properties, environment);
    } catch (...) {
        // Start-up never fails the host's load.
    }
}

}  // namespace zu::installer
