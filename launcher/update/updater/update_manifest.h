#pragma once
// The manifest lists as QML hands them to the game updater, turned into the engine's records.
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "launcher/update/transfer/file_info.h"

namespace zu {

// Returns one FileInfo per entry, in list order: "file", "md5", "fileType" and "url" by
// toString() as UTF-8, "fileSize" and "offset" by toLongLong(); a missing key gives "" or 0;
// host stays empty. Pure; any thread.
FileInfoList fileInfosFromManifest(const QVariantList& pkgList);

// Returns the host list as UTF-8 strings in list order. Pure; any thread.
std::vector<std::string> hostsFromManifest(const QVariantList& hosts);

// Returns the first entry whose "file" would lead outside the folder it is joined to (see
// isSafeManifestPath), or null when every entry is safe. Pure; any thread.
const FileInfo* firstUnsafeEntry(const FileInfoList& files);

// Largest byte count a run may hold: the free-space check asks for twice the run's bytes.
inline constexpr int64_t kMaxRunBytes = INT64_MAX / 2;

// Returns why the list must not be downloaded, as a line for the log, or nothing when it may:
// an unsafe name (see firstUnsafeEntry), a negative size or offset, a member whose end or a
// list whose total passes kMaxRunBytes, or a name the engine's own working files would take
// (a component ending in a data file's record suffix or the copy's working suffix, or the
// temporary folder's mark as first component). Pure; any thread.
std::optional<std::string> manifestProblem(const FileInfoList& files);

// Returns the entries in list order without those whose path (after folding "." and "..")
// an earlier entry already names: one file cannot be two downloads. Pure; any thread.
FileInfoList withoutRepeatedPaths(const FileInfoList& files);

}  // namespace zu
