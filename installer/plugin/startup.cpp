/*
 * Brings the plug-in up when the host loads it: a per-process log, the window toolkit fed from
 * module resources and logging into that log, then configuration and analytics. RunStartup fixes
 * the order; the configuration and the host's channel values must be loaded before
 * BuildDataTrackProperties reads them.
 */
#include "installer/plugin/startup.h"

#include <filesystem>
#include <system_error>

#include "installer/core/log.h"
#include "installer/core/resources.h"
#include "installer/core/util.h"
#include "installer/install/channel_overlay_reader.h"
#include "installer/tracking/install_tracking.h"
#include "installer/ui/toolkit_startup.h"
#include "installer/ui/ui_log.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace zu::installer {

std::string LogFilePathFor(const std::string& tempFolder, int processId) {
    // Trailing separators go first, so "C:\Temp\\" and "C:\Temp" both reach the parent "C:\"; the
    // loop never empties the text or trims a folder that ModuleDirectoryOf maps to itself.
    std::wstring folder = zu::util::Utf8ToWide(tempFolder);
    // "…\Temp\" names the same folder as "…\Temp": drop the trailing separators, never the root.
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/') &&
           zu::util::ModuleDirectoryOf(folder) != folder)
        folder.pop_back();
    const std::wstring parent = zu::util::ModuleDirectoryOf(folder);
    // There is no parent to hold the log, as for "", "C:\" or "/", so the caller opens no log.
    if (folder.empty() || parent.empty() || parent == folder)
        return "";
    std::string path = zu::util::WideToUtf8(parent);
    // Roots like "C:\" or "/" already end in a separator, so none is doubled.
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
    // Error-code overloads and the catch turn every failure here into a return with no log open.
    try {
        const std::string file = LogFilePathFor(TempFolderWithSeparator(), zu::platform::currentProcessId());
        if (file.empty())
            return;
        std::string native = file;
        // std::filesystem on POSIX treats '\' as an ordinary character, not a separator.
        for (char& c : native)
            if (c == '\\')
                c = '/';
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(native).parent_path();
        std::filesystem::create_directories(folder, ec);
        // Something other than a folder may sit at that path, such as a file, and then no log is
        // opened.
        if (ec || !std::filesystem::is_directory(folder, ec))
            return;
        log::Open(native, log::Severity::Warning);
    } catch (...) {
        // Without a log the plug-in still installs.
    }
}

// platformIdSecond prefers the overlay channel. cochannelId takes the overlay value, else the
// configured one, else platformId, so overlay {"8", ""} over a configured "300" gives "300".
// dataAppId, the only integer, is left out when 0.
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
    // A dataEnv of 0 leaves the caller's environment as passed.
    if (const int env = config.dataEnv(); env != 0)
        environment = env;
}

namespace {

// critical folds into Error; trace and any unlisted level fold into Debug.
log::Severity SeverityOf(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err:
            return log::Severity::Error;
        case spdlog::level::warn:
            return log::Severity::Warning;
        case spdlog::level::info:
            return log::Severity::Info;
        default:
            return log::Severity::Debug;
    }
}

// The window toolkit's lines go into the plug-in's log, under the toolkit function's name.
void ToolkitLogLine(spdlog::level::level_enum level, const char* function, const std::string& text) {
    const log::Severity severity = SeverityOf(level);
    // Lines below the log's level, or all lines when no log is open, are never formatted.
    if (log::Enabled(severity)) {
        log::Line(severity, function, 0) << text;
    }
}

}  // namespace

void StartWindowToolkit() {
    // The sink goes in first so the toolkit's start-up messages reach the log.
    ui::SetLogSink(&ToolkitLogLine);
    // The skin archive ("THEME" 102), the fonts ("TTF_FONT" 103 and 105), then the toolkit with
    // the theme "themes\default"; each failure is logged and the rest goes on.
    ui::StartToolkitFromResources([](int id, const std::wstring& type) {
        // nullopt reports a missing resource; a found one is copied out.
        std::optional<std::vector<std::uint8_t>> bytes;
        if (const auto found = FindResource(zu::platform::wideToUtf8(type), id)) {
            bytes.emplace(found->begin(), found->end());
        }
        return bytes;
    });
}

void RunStartup() {
    try {
        // Logging opens first so the steps after it can write to it.
        InitLogging();
        StartWindowToolkit();
        zu::AppConfig::instance().loadConfig();
        ReadOverlayChannelValues();
        CreateInstallTracking();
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
