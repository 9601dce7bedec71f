#pragma once
// Decides whether the folder above the running uninstaller may be removed as an installation.
// The removal takes everything below that folder, so it goes ahead only for a folder that is
// plainly this installation: its real (canonical) path, not a file-system root, not the home
// folder nor a standard or program-files folder nor a folder above one of them, holding
// "Launcher/" with this program in it, and the folder that the uninstall entry registers; or,
// once a removal took the entry away, a folder whose removal marker names it.
#include <QString>
#include <QStringList>

namespace zu {

struct InstallRootFacts {
    QString programDir;            // the running uninstaller's folder
    QString programFile;           // the running uninstaller's file
    QString registeredInstallDir;  // install folder of the uninstall entry; "" when none
    QString homeDir;               // the user's home folder
    QStringList protectedFolders;  // folders an installation root must neither be nor hold
};

struct InstallRootCheck {
    QString root;     // canonical installation root (set once it could be resolved)
    QString refusal;  // why it may not be removed; empty when it may
    // Allowed through the removal marker: a removal already took everything but the folder's
    // leftovers (the registry keys and the profile's files may be another installation's now).
    bool leftoversOnly = false;
    bool allowed() const { return refusal.isEmpty() && !root.isEmpty(); }
};

// Returns the canonical root and whether it passes every guard. File I/O; any thread.
InstallRootCheck checkInstallRoot(const InstallRootFacts& facts);

// Writes the removal marker into `root`/Launcher: a file of this user holding the root's path,
// which lets a later run finish the folder's removal once the uninstall entry is gone. A copy of
// the program elsewhere finds no marker naming its own folder. Returns false when it cannot be
// written (also when a folder at its name cannot be removed first). File I/O; any thread.
bool writeRemovalMarker(const QString& root);

// Returns the removal marker's path in `root`. Pure; any thread.
QString removalMarkerPath(const QString& root);

// Returns the install folder that an uninstall command names (quoted or not): the outer quotes
// removed (quotes inside stay), separators turned to '/', and
// "/Launcher/uninstall.exe" (exact case) removed from the end when the text is longer than it.
// Pure; any thread.
QString extractInstallDir(const QString& uninstallString);

// Returns the folders that no installation root may be or hold: the home folder, the standard
// locations of the user and the system, and the shell's special folders (desktop, programs
// menu, program files, local data, temporary folder). Reads the environment; may create the
// shell's special folders as they always exist on the real system. Any thread.
QStringList standardProtectedFolders(const QString& homeDir);

}  // namespace zu
