#pragma once
// What an uninstallation removes besides the installed files: the registry keys and the
// folders and shortcut that the installer, the launcher and the game leave in the user's
// profile. A name from the configuration goes into a key or a path only when it is one
// plain component: an empty name would widen a removal to the parent key or folder (the whole
// Uninstall key, all of LocalLow, the whole programs menu), and a separator or ".." would
// lead it elsewhere.
#include <QString>
#include <QStringList>

#include "launcher/foundation/file_util.h"

namespace zu {

// The configured names of the game that the removals are built from.
struct GameNames {
    QString appName;          // Chinese title; launcher settings, programs-menu folder, shortcut
    QString appNameEn;        // English name; uninstall entry, maker's data folder
    QString gameAppCode;      // short code; a maker's key
    QString gameCompanyName;  // engine company; the game's key and data folders
    QString gameProductName;  // engine product; the game's key and data folders
};

// Where the profile's folders lie (each without a trailing separator).
struct ProfileFolders {
    QString home;          // the user's profile folder
    QString programsMenu;  // the start menu's programs folder
    QString desktop;       // the user's desktop
};

// Returns the uninstall entry's key below HKEY_CURRENT_USER, or "" when appNameEn is not a
// plain name. Pure; any thread.
QString uninstallEntryKey(const QString& appNameEn);

// Returns the keys below HKEY_CURRENT_USER to remove with everything below them, in the order
// of removal, leaving out every key whose names are not plain. Pure; any thread.
QStringList registryKeysToRemove(const GameNames& names);

struct FoldersToRemove {
    QString programsMenuFolder;  // the game's folder in the programs menu; "" when unsafe
    QString desktopShortcut;     // the desktop shortcut file; "" when unsafe
    QString launcherUserData;    // the maker's data folder of the launcher; "" when unsafe
    QString gameUserData;        // the game's LocalLow folder; "" when unsafe
    QString engineUserData;      // the engine's LocalLow folder of the game; "" when unsafe
};

// Returns the folders and the shortcut to remove; each is "" when its names are not plain or
// its base folder is empty. Pure; any thread.
FoldersToRemove foldersToRemove(const GameNames& names, const ProfileFolders& profile);

}  // namespace zu
