#pragma once
// How the game updater and the launcher self-updater turn byte counts into their per-mille
// progress, their download milestones and the sizes their events carry. A total may be 0 (an
// empty list, a size not known yet); nothing here divides by it then.
#include <QString>

#include <cstdint>
#include <optional>
#include <set>

namespace zu {

// Status values of a progress report.
enum UpdateStatus : int {
    kStatusDownloading = 1,  // every download report and the report made on pause
    kStatusVerifying = 2,    // shown by the user interface only
    kStatusInstalling = 3,   // copying into the client folder
    kStatusPreparing = 4,    // once at the start of a run
    kStatusRequesting = 5,   // shown by the user interface only
};

// The per-mille share of the download phase (0..900): completed / total × 900 in double
// precision, truncated, in that order (23 of 45 gives 459), kept within 0..900. 0 when total is
// 0. Pure; any thread.
int downloadPerMille(int64_t completedBytes, int64_t totalBytes);

// The per mille of a download that is the whole run (the self-updater's installer):
// completed × 1000 / total in integer division; 0 when total is 0 or negative. Pure; any thread.
int wholePerMille(int64_t completedBytes, int64_t totalBytes);

// The run's per mille for a copy-task per mille (0..1000): 900 + p / 10. Pure; any thread.
int copyPerMille(int copyTaskPerMille);

// Whole download percent, completed × 100 / total in integer division; 0 when total is 0 or
// negative. Pure; any thread.
int64_t downloadPercent(int64_t completedBytes, int64_t totalBytes);

// Returns the lowest milestone of 1, 5, 10, 20, 30, 50, 75, 100 that `percent` has reached and
// that is not in `reported`, or nothing. One per report, so a jump over several sends them
// on the following reports, lowest first. Pure; any thread.
std::optional<int> nextMilestone(int64_t percent, const std::set<int>& reported);

// Returns bytes as mebibytes with two decimals ("10.00"). Pure; any thread.
QString mebibytesText(int64_t bytes);

}  // namespace zu
