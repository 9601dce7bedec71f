/*
 * Builds the clean-up that runs once the uninstaller has exited. start writes the POSIX script for
 * the current process into the temporary folder through writeNewFile and runs it detached under
 * /bin/sh. batchText only yields the Windows one-line text.
 */
#include "uninstaller/self_remover.h"

#include "platform/process.h"
#include "platform/regular_file.h"

#include <QDir>
#include <QFileInfo>
#include <QtDebug>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zu {
namespace {

// A text in single quotes for the shell: nothing inside is expanded; a quote is closed,
// escaped and opened again.
QString shellQuoted(const QString& text) {
    QString quoted = text;
    // it's becomes 'it'\''s': the quote ends, an escaped quote follows, and a new quoted part
    // starts.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace

QString SelfRemover::batchText(const QString& target) {
    QString path = target;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // "D:/Games/%X%" becomes D:\Games\%%X%%, so the batch interpreter takes no variable from it.
    path.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QStringLiteral("@echo off && timeout /t 2 /nobreak > nul &&  rd /S /Q \"") + path +
           QStringLiteral("\" && del %0");
}

QString SelfRemover::shellScriptText(const QString& root, const QStringList& files, qint64 pid) {
    QString removals;
    QStringList folders;
    for (const QString& file : files) {
        const QFileInfo info(file);
        const QString folder = shellQuoted(info.path());
        // Inside the folder itself: a link put in its place leads the removal nowhere else.
        removals += QStringLiteral("if cd -P -- %1 && [ \"$(pwd -P)\" = %1 ]; then rm -f -- %2; fi\n")
                        .arg(folder, shellQuoted(info.fileName()));
        folders.append(info.path());
    }
    // Deepest first, so an emptied folder is gone before the one that holds it.
    folders.append(root);
    // removeDuplicates keeps the first copy. A folder's path is longer than that of any folder
    // holding it, so sorting by length puts children first, and stable_sort keeps equal lengths in
    // list order.
    folders.removeDuplicates();
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString emptied;
    for (const QString& folder : folders)
        emptied += QLatin1Char(' ') + shellQuoted(folder);
    // The loop reads the state letter after the last ") " of /proc/<pid>/stat. It stops once the
    // file is gone or shows a zombie, after at most 200 sleeps of 0.1 s.
    return QStringLiteral(
               "#!/bin/sh\n"
               "# Removes what an uninstaller left of a game's folder once it has ended.\n"
               "exec </dev/null >/dev/null 2>&1\n"
               "i=0\n"
               "while [ \"$i\" -lt 200 ]; do\n"
               "    state=$(sed -n 's/.*) \\(.\\).*/\\1/p' /proc/%1/stat 2>/dev/null)\n"
               "    if [ -z \"$state\" ] || [ \"$state\" = Z ]; then break; fi\n"
               "    sleep 0.1\n"
               "    i=$((i + 1))\n"
               "done\n"
               "%2"
               "cd /\n"
               "rmdir --%3\n"
               "rm -f -- \"$0\"\n")
        .arg(pid)
        .arg(removals, emptied);
}

bool SelfRemover::writeNewFile(const QString& path, const QByteArray& text) {
    const std::string name = path.toStdString();
    platform::UniqueFd fd = platform::createFreshFile(name, 0700);
    if (!fd) {
        qWarning().noquote() << "cannot create" << path << ":" << qt_error_string(errno);
        return false;
    }
    // The descriptor is moved into writeDurably, and a non-zero result is the error number. The
    // half-written file is then unlinked, so no cut-short script remains.
    if (const int error = platform::writeDurably(std::move(fd), text.toStdString())) {
        qWarning().noquote() << "cannot write" << path << ":" << qt_error_string(error);
        ::unlink(name.c_str());
        return false;
    }
    return true;
}

bool SelfRemover::start(const QString& root, const QStringList& files, const QString& tempDir) {
    if (root.isEmpty() || tempDir.isEmpty())
        return false;
    QDir().mkpath(tempDir);
    const QString script = tempDir + QLatin1Char('/') + QLatin1String(kShellScriptFileName);
    // The pid is this process's own, so the script waits for the uninstaller itself to end.
    if (!writeNewFile(script, shellScriptText(root, files, platform::currentProcessId()).toUtf8()))
        return false;
    int error = 0;
    if (!platform::startDetached("/bin/sh", {script.toStdString()}, {}, &error)) {
        qWarning().noquote() << "cannot start" << script << ":" << qt_error_string(error);
        ::unlink(script.toUtf8().constData());
        return false;
    }
    return true;
}

}  // namespace zu
