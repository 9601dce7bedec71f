/*
 * Builds the registry keys and profile paths an uninstallation removes from the configured game
 * names. Each name is checked with isPlainName before use, and any key or path whose names are not
 * plain is left out. under() drops a path whose base folder is empty.
 */
#include "uninstaller/uninstall_targets.h"

namespace zu {
namespace {

// True only when every name is plain; an empty list counts as all plain.
bool allPlain(std::initializer_list<const QString*> names) {
    for (const QString* name : names)
        if (!isPlainName(*name))
            return false;
    return true;
}

QString under(const QString& base, const QString& relative) {
    // An empty base gives "" rather than "/relative", e.g. under("", "x") is "", so a missing
    // profile folder never yields a path from the root.
    return base.isEmpty() ? QString() : base + QLatin1Char('/') + relative;
}

}  // namespace

QString uninstallEntryKey(const QString& appNameEn) {
    if (!isPlainName(appNameEn))
        return {};
    return QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + appNameEn;
}

QStringList registryKeysToRemove(const GameNames& names) {
    QStringList keys;
    // Each key is built either way but appended only when its names were plain, so the kept keys
    // stay in the order of the calls below.
    const auto add = [&keys](bool plain, const QString& key) {
        if (plain)
            keys.append(key);
    };
    add(isPlainName(names.appNameEn), uninstallEntryKey(names.appNameEn));
    const QString maker = QStringLiteral("Software\\Morvel\\");
    add(isPlainName(names.appNameEn), maker + names.appNameEn);
    add(isPlainName(names.appName), maker + names.appName);
    add(isPlainName(names.gameAppCode), maker + names.gameAppCode);
    // Needs both names plain, since either one being empty or holding a separator would widen or
    // redirect the key.
    add(allPlain({&names.gameCompanyName, &names.gameProductName}),
        QStringLiteral("Software\\") + names.gameCompanyName + QLatin1Char('\\') + names.gameProductName);
    add(isPlainName(names.appName), QStringLiteral("Software\\VyGame\\") + names.appName);
    return keys;
}

FoldersToRemove foldersToRemove(const GameNames& names, const ProfileFolders& profile) {
    FoldersToRemove folders;
    if (isPlainName(names.appName)) {
        folders.programsMenuFolder = under(profile.programsMenu, names.appName);
        folders.desktopShortcut = under(profile.desktop, names.appName + QStringLiteral(".lnk"));
    }
    if (isPlainName(names.appNameEn))
        folders.launcherUserData =
            under(profile.home, QStringLiteral("AppData/Local/Morvel/") + names.appNameEn);
    if (allPlain({&names.gameCompanyName, &names.gameProductName})) {
        folders.gameUserData =
            under(profile.home, QStringLiteral("AppData/LocalLow/") + names.gameCompanyName +
                                    QLatin1Char('/') + names.gameProductName);
        // The engine's folder joins the two names with '_' into one component, e.g. company A and
        // product B give AppData/LocalLow/Unity/A_B.
        folders.engineUserData =
            under(profile.home, QStringLiteral("AppData/LocalLow/Unity/") + names.gameCompanyName +
                                    QLatin1Char('_') + names.gameProductName);
    }
    return folders;
}

}  // namespace zu
