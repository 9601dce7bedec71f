#pragma once
// Whether the game, or a launcher of this game, is running: the game by its program's file
// name, a launcher by the file name that the uninstall entry's icon names and by the product
// name in its program's version information.
#include <QString>

namespace zu {

// Returns the "ProductName" of the version information of the file at `path`: the first
// non-empty value among the string tables that the translation table lists, in its order; ""
// for an empty path or a file without one. File I/O; any thread.
QString productNameOf(const QString& path);

// Returns the launcher's file name: the uninstall entry's "DisplayIcon" reduced to its file
// name, "ZuLauncher.exe" when that is empty or the entry cannot be named from `appNameEn`.
// Registry I/O; any thread.
QString launcherFileName(const QString& appNameEn);

// Returns true when a process named `gameExeName` + ".exe" runs (any case), or one named as the
// launcher (any case) whose program's product name is `appName` exactly (and not empty). A
// process snapshot that fails counts as nothing running. Process, registry and file I/O; any
// thread.
bool isGameRunning(const QString& gameExeName, const QString& appName, const QString& appNameEn);

}  // namespace zu
