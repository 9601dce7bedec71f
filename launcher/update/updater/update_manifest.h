#pragma once
// The manifest lists as QML hands them to the game updater, turned into the engine's records.
#include <QVariantList>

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

}  // namespace zu
