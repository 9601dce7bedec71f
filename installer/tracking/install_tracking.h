#pragma once
// What the plug-in's start-up, its install dialog and the end of ShowInstall need of the
// analytics, in one place: start the manager, record the two install events, and give queued
// records a bounded chance to leave before the host may end the process.
#include <chrono>
#include <string>

#include "installer/tracking/prop_map.h"

namespace zu::installer {

inline constexpr wchar_t kEventClickStartInstall[] = L"501480";
inline constexpr wchar_t kEventInstallFinish[] = L"501479";

// Values of "update_resource": a first install from the wizard, or the launcher's self-update
// (an installer started with "-override").
inline constexpr wchar_t kUpdateResourceInstall[] = L"启动器安装";
inline constexpr wchar_t kUpdateResourceUpdate[] = L"启动器更新";

// The analytics environment of production; any other makes the analytics use the test host.
inline constexpr int kProductionEnvironment = 3;

// Long enough for the server-time request and one upload on the single pool thread in the usual
// case, short enough that a dead network never holds the host for long.
inline constexpr std::chrono::milliseconds kFinalFlushTimeout{5000};

// Creates the analytics manager and its worker thread, once per process; the thread starts working
// when work is queued. Returns at once; the loading thread.
void CreateInstallTracking();

// Creates the analytics manager (once) and queues its initialisation with the start-up
// properties; `storageFolder` (the temporary folder) holds the staging file. Returns at once;
// the loading thread, which is the GUI thread.
void StartInstallTracking(const std::wstring& storageFolder, const PropMap& startupProperties,
                          int environment);

// Hands the primary screen to the analytics once the window toolkit's application exists (at the
// start of ShowInstall, before the first event): events from then on carry its size and DPI.
// Returns at once; GUI thread.
void HandOverScreen();

// Returns kUpdateResourceUpdate when `commandLine` contains "-override", else
// kUpdateResourceInstall. Pure; any thread.
std::wstring UpdateResourceFor(const std::wstring& commandLine);

// Queues CLICK_START_INSTALL with "update_resource" and an upload. Returns at once; any thread.
void TrackClickStartInstall(const std::wstring& updateResource);

// Queues INSTALL_FINISH with "update_resource", "result" 1 or -1 (integer) and, on failure,
// "fail_reason" = `failReason`; then an upload. Returns at once; any thread.
void TrackInstallFinish(const std::wstring& updateResource, bool succeeded,
                        const std::wstring& failReason = {});

// Waits until the events queued so far are recorded and uploaded, at most `timeout`. Returns
// whether everything went out in time. Blocks; the end of ShowInstall, on the GUI thread.
bool FlushInstallTracking(std::chrono::milliseconds timeout = kFinalFlushTimeout);

}  // namespace zu::installer
