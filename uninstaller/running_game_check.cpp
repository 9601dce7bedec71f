/*
 * Decides whether the game or its launcher is running by walking a process snapshot. The game
 * matches on its file name alone. A launcher matches first on the file name taken from the
 * uninstall entry's icon, then on its program's product name.
 */
#include "uninstaller/running_game_check.h"

#include "platform/file_version.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "uninstaller/uninstall_targets.h"

#include <QtDebug>

namespace zu {

QString productNameOf(const QString& path) {
    if (path.isEmpty())
        return {};
    const platform::FileVersionRead read = platform::readFileVersion(path.toStdString());
    if (!read.resource)
        return {};
    const std::optional<std::u16string> name = read.resource->translatedString(u"ProductName");
    return name ? QString::fromStdU16String(*name) : QString();
}

QString launcherFileName(const QString& appNameEn) {
    QString icon;
    const QString key = uninstallEntryKey(appNameEn);
    if (!key.isEmpty()) {
        const auto value = platform::Registry::fromEnvironment().readString(
            platform::RegistryHive::CurrentUser, key.toStdString(), "DisplayIcon");
        if (value)
            icon = QString::fromStdString(*value);
    }
    // lastIndexOf gives -1 when there is no separator, so cut + 1 is 0 and the whole value is
    // kept; "D:\G\Launcher\Launcher.exe" and "D:/G/Launcher/Launcher.exe" both give
    // "Launcher.exe".
    const int cut = std::max(icon.lastIndexOf(QLatin1Char('\\')), icon.lastIndexOf(QLatin1Char('/')));
    const QString name = icon.mid(cut + 1);
    // A missing entry, an empty icon or a value ending in a separator all fall back to the default
    // name.
    return name.isEmpty() ? QStringLiteral("ZuLauncher.exe") : name;
}

bool isGameRunning(const QString& gameExeName, const QString& appName, const QString& appNameEn) {
    // Computed once before the snapshot, not once per process.
    const QString launcher = launcherFileName(appNameEn);
    const QString game = gameExeName + QStringLiteral(".exe");
    const auto processes = platform::snapshotProcesses();
    if (!processes) {
        qDebug("Get process snapshot failed");
        return false;
    }
    for (const platform::ProcessEntry& process : *processes) {
        const QString name = QString::fromStdString(process.exeFileName);
        // The game's name wins without its version information being read.
        if (name.compare(game, Qt::CaseInsensitive) == 0)
            return true;
        if (name.compare(launcher, Qt::CaseInsensitive) != 0)
            continue;
        const QString product =
            productNameOf(QString::fromStdString(platform::processImagePath(process.pid)));
        // A launcher image that cannot be read yields an empty product, which never matches, not
        // even an empty appName.
        if (!product.isEmpty() && product == appName)
            return true;
    }
    return false;
}

}  // namespace zu
