#pragma once
// The places an uninstallation works with, gathered once so tests can give their own.
#include <QString>
#include <QStringList>

namespace zu {

struct UninstallEnvironment {
    QString programDir;            // the uninstaller's folder: the installation's launcher folder
    QString programFile;           // the uninstaller itself
    QString homeDir;               // USERPROFILE, else the first home location; no trailing '/'
    QString programsMenuDir;       // the start menu's programs folder
    QString desktopDir;            // the user's desktop
    QString tempDir;               // the temporary folder (analytics staging, clean-up script)
    QStringList protectedFolders;  // folders an installation root may neither be nor hold

    // Returns the environment of this process. Reads the environment; may create the shell's
    // special folders. After the application object exists; any thread.
    static UninstallEnvironment current();
};

}  // namespace zu
