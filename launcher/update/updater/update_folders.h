#pragma once
// The folders of a game update, beside the launcher's own folder: "temp" receives the
// downloads and their ".dwn" records, "Client" holds the installed game and its file list.
#include <QString>

#include <string>

#include "launcher/update/transfer/file_info.h"

namespace zu {

struct UpdateFolders {
    QString temp;    // launcher folder + "/../temp"
    QString client;  // launcher folder + "/../Client"
};

// Returns the folders of the launcher folder `appDir`. Pure; any thread.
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

}  // namespace zu
