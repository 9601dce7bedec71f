#pragma once
// The last step of an uninstallation: a small script, started detached, that waits until the
// uninstaller has ended and then removes what the uninstaller had to leave (itself and its
// removal marker), the emptied installation root and the script. Windows runs it as a batch
// file; here it is a POSIX shell script.
#include <QString>
#include <QStringList>

namespace zu {

class SelfRemover {
public:
    // File names of the script in the temporary folder.
    static constexpr const char* kBatchFileName = "temp.bat";
    static constexpr const char* kShellScriptFileName = "temp.sh";

    // Returns the one-line batch text that waits 2 seconds, removes `target` and deletes itself.
    // '/' becomes '\\'; '%' is doubled so that no part of the path is taken for a variable.
    // Pure; any thread.
    static QString batchText(const QString& target);

    // Returns the shell script that lets go of the standard streams it inherited, waits (at most
    // 20 s) until process `pid` has ended (or only waits to be reaped), removes the `files` (each
    // from inside its real folder, never through a link in a folder's place, never a folder),
    // then their folders and `root` where they are empty, and deletes itself. It removes nothing
    // else, so it never reaches into a mount. Paths are quoted so that no character of them has a
    // meaning to the shell. Pure; any thread.
    static QString shellScriptText(const QString& root, const QStringList& files, qint64 pid);

    // Writes `text` as a new file at `path`: an entry already there (a stale script, a link) is
    // removed first and the file is created exclusively, so nothing else is ever written
    // through. Returns false, leaving no file, when it cannot be created or written in full.
    // File I/O; any thread.
    static bool writeNewFile(const QString& path, const QByteArray& text);

    // Writes the shell script for `root`, `files` and this process into `tempDir` and starts it
    // detached with /bin/sh. Returns false, starting nothing, when the root is empty or the
    // script could not be written. File and process I/O; any thread.
    static bool start(const QString& root, const QStringList& files, const QString& tempDir);
};

}  // namespace zu
