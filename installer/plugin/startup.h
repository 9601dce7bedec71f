#pragma once
// The plug-in's start-up when the host loads it, its log file and the analytics start-up
// properties. Runs on the host's loading thread before any other plug-in thread exists.
#include <string>

#include "installer/core/app_config.h"
#include "installer/core/overlay_values.h"
#include "installer/tracking/prop_map.h"

namespace zu::installer {

// Runs the start-up steps in their order: log, skin and fonts, window toolkit, configuration,
// the host's channel values, analytics. Never throws. Does I/O; the loading thread.
void RunStartup();

// Starts the window toolkit from the plug-in's resources (skin archive, fonts, "global.xml") and
// routes its log lines into the plug-in's log. Failures are logged; never throws. The loading
// thread, which becomes the thread of the GUI application.
void StartWindowToolkit();

// Opens the plug-in's log: "VyInstallPlugin_<pid>.log" in "VyGame/VyInstallPlugin/logs/" below the
// parent of the temporary folder, warning and above. Any failure leaves the plug-in without a
// log. Never throws. Does I/O; the loading thread.
void InitLogging();

// Returns the log file's path for a temporary folder and process id ("" when the folder has no
// parent): "C:\Users\u\AppData\Local\Temp\" gives
// "C:\Users\u\AppData\Local/VyGame/VyInstallPlugin/logs/VyInstallPlugin_<pid>.log". Pure.
std::string LogFilePathFor(const std::string& tempFolder, int processId);

// Returns the temporary folder with a trailing separator, the analytics storage folder; "" when
// it cannot be determined. Does I/O; any thread.
std::string TempFolderWithSeparator();

// Fills the analytics start-up properties from the configuration and the host's channel values,
// and sets `environment` to the configured dataEnv when that is non-zero (the caller passes 3).
// No I/O; any thread.
void BuildDataTrackProperties(const zu::AppConfig& config, const OverlayChannel& overlay,
                              zu::PropMap& properties, int& environment);

}  // namespace zu::installer
