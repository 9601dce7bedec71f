/*
 * Builds the uninstaller's environment from this process: its own folder and file, the user's
 * home, three shell folders, and the protected folders derived from that home.
 */
#include "uninstaller/uninstall_environment.h"

#include "launcher/foundation/file_util.h"
#include "platform/shell.h"
#include "uninstaller/install_root_guard.h"

#include <QCoreApplication>

namespace zu {
namespace {

QString special(platform::SpecialFolder folder) {
    return QString::fromStdString(platform::specialFolderPath(folder));
}

}  // namespace

UninstallEnvironment UninstallEnvironment::current() {
    UninstallEnvironment environment;
    environment.programDir = QCoreApplication::applicationDirPath();
    environment.programFile = QCoreApplication::applicationFilePath();
    environment.homeDir = getUserProfileDir();
    // Trailing separators are removed, so "C:/Users/a/" becomes "C:/Users/a"; the size > 1 test
    // keeps a lone "/" intact.
    while (environment.homeDir.size() > 1 && (environment.homeDir.endsWith(QLatin1Char('/')) ||
                                              environment.homeDir.endsWith(QLatin1Char('\\'))))
        environment.homeDir.chop(1);
    environment.programsMenuDir = special(platform::SpecialFolder::Programs);
    environment.desktopDir = special(platform::SpecialFolder::Desktop);
    environment.tempDir = special(platform::SpecialFolder::Temp);
    // Derived after trimming, so the protected list is built from the same home text stored above.
    environment.protectedFolders = standardProtectedFolders(environment.homeDir);
    return environment;
}

}  // namespace zu
