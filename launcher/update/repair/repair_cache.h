#pragma once
// The game's cached user data that both repairs delete: which folders they are, and the
// deletion itself with its progress.
#include <QString>
#include <QStringList>

#include <functional>

namespace zu {

// What the cache folder list is built from; every value as the configuration holds it.
struct RepairCacheSource {
    QString userProfileDir;          // the user's home ("C:/Users/x" on Windows)
    QString launcherDir;             // the launcher's own folder
    QString clientName;              // the client executable's base name
    QString companyName;             // "gameCompanyName"
    QString productName;             // "gameProductName"
    QStringList customManagedPaths;  // "customManagedPaths"
};

// Returns whether the game's LocalLow folders and registry key may be built from these names:
// both set and plain names (a name that is set but not plain is logged). Pure apart from
// logging; any thread.
bool usableGameNames(const QString& companyName, const QString& productName);

// Returns the folders to delete, in order: the two LocalLow folders (only when company and
// product pass usableGameNames), then each "customManagedPaths" entry that starts with "$dataPath"
// followed by "/" or its end, with "$dataPath" replaced by the client's data folder. An entry
// that would lead outside the data folder is left out with a critical log line. Pure apart
// from logging; any thread.
QStringList repairCacheFolders(const RepairCacheSource& source);

// Receives (files visited, files counted) after each file.
using DeletionProgress = std::function<void(int deleted, int total)>;

// Deletes every listed folder with all it holds. Files (and links, which are removed
// themselves, never followed) are counted first; `onProgress` runs after each one. Missing
// folders are skipped. Returns true when every counted file and every folder was removed and
// no file appeared or vanished meanwhile; nothing counted is success without progress.
// Does I/O; any thread.
bool deleteFolderTrees(const QStringList& folders, const DeletionProgress& onProgress);

}  // namespace zu
