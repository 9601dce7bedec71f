/*
 * Thin wrappers that route the plug-in's start-up and install events into DataTrackManager's
 * static entry points. They choose the event ids, derive update_resource from the command line and
 * encode the result. Every call only queues work and returns, except FlushInstallTracking, which
 * blocks up to its timeout.
 */
#include "installer/tracking/install_tracking.h"

#include "installer/tracking/data_track_manager.h"

namespace zu::installer {

void CreateInstallTracking() {
    DataTrackManager::Create();
}

void StartInstallTracking(const std::wstring& storageFolder, const PropMap& startupProperties,
                          int environment) {
    // Create has no effect if CreateInstallTracking already ran; any environment other than
    // production turns on isDebug.
    DataTrackManager::Create();
    DataTrackManager::Init(storageFolder, startupProperties, environment != kProductionEnvironment);
}

void HandOverScreen() {
    DataTrackManager::HandOverScreen();
}

std::wstring UpdateResourceFor(const std::wstring& commandLine) {
    // A plain substring test: "-override" anywhere in the line, even inside another argument,
    // selects the update value.
    return commandLine.find(L"-override") != std::wstring::npos ? kUpdateResourceUpdate
                                                                : kUpdateResourceInstall;
}

void TrackClickStartInstall(const std::wstring& updateResource) {
    DataTrackManager::track(kEventClickStartInstall,
                            {{L"update_resource", PropValue::String(updateResource)}});
}

void TrackInstallFinish(const std::wstring& updateResource, bool succeeded, const std::wstring& failReason) {
    PropMap properties{{L"update_resource", PropValue::String(updateResource)},
                       {L"result", PropValue::Int(succeeded ? 1 : -1)}};
    if (!succeeded)
        properties[L"fail_reason"] = PropValue::String(failReason);
    DataTrackManager::track(kEventInstallFinish, properties);
}

bool FlushInstallTracking(std::chrono::milliseconds timeout) {
    return DataTrackManager::WaitForUploads(timeout);
}

}  // namespace zu::installer
