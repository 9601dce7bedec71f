#pragma once
// The folders of a game update, beside the launcher's own folder: "temp" receives the
// downloads and their ".dwn" records, "Client" holds the installed game and its file list.
#include <QString>

#include <cstdint>
#include <string>

#include "launcher/update/transfer/file_info.h"

namespace zu {

struct UpdateFolders {
    QString temp;    // "temp" beside the launcher folder
    QString client;  // "Client" beside the launcher folder
};

// Returns the folders beside the launcher folder `appDir` once its links are resolved, as the
// system resolves "appDir/../temp": every later read, write and removal then agrees on one
// folder even when the launcher folder is reached through a symbolic link. Does I/O (reads
// links); any thread.
UpdateFolders updateFoldersFor(const QString& appDir);

// Name of the marker that the launcher leaves in a temporary folder it created itself; only
// such a folder is removed whole after a run, since a "temp" folder that was already there may
// hold the user's own files.
inline constexpr const char* kOwnedTempMarker = ".zu_launcher_temp";

// Creates the temporary folder with its missing parents and marks it as the launcher's;
// an existing folder keeps its content and its (lack of a) mark. Returns whether the folder
// exists now. Does I/O; any thread.
bool prepareTempFolder(const std::wstring& dir);

// Clears the temporary folder after a successful run: a folder the launcher created is
// removed whole; any other keeps everything but the run's files, their ".dwn" records and the
// folders below it that this leaves empty. Failures are logged only. Does I/O; any thread.
void removeTempFolder(const std::wstring& dir, const FileInfoList& runFiles);

// Returns the bytes the files still need in `dir`: for each, its size less what its data file
// there already holds (a resumed download continues it, a replaced one frees it). Does I/O;
// any thread.
int64_t bytesMissingFrom(const std::wstring& dir, const FileInfoList& files);

}  // namespace zu
