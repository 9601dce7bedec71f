/*
 * Runs the cleanup on the QThread's own thread: deletes every "*.old" file under the launcher
 * folder, then removes the sibling "<folder>_new", logging each failure with qInfo and carrying
 * on.
 */
#include "launcher/update/selfupdate/zu_update_rubbish_cleaner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include "launcher/foundation/file_util.h"

namespace zu {

ZuUpdateRubbishCleaner::ZuUpdateRubbishCleaner(QObject* parent) : QThread(parent) {}

ZuUpdateRubbishCleaner::ZuUpdateRubbishCleaner(const QString& launcherFolder, QObject* parent)
    : QThread(parent), m_launcherFolder(launcherFolder) {}

void ZuUpdateRubbishCleaner::run() {
    // Empty means the running program's folder, read only when run.
    const QString folder =
        m_launcherFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_launcherFolder;
    if (!removeFilesWithSuffix(folder, QStringLiteral(".old")))
        qInfo("Remove *.old Failed!");

    const QString newFolder = folder + QStringLiteral("_new");
    const QFileInfo info(newFolder);
    if (info.isSymLink()) {
        // Removing through a link would empty whatever folder it points at: drop the link only.
        if (!QFile::remove(newFolder))
            qInfo("Remove Launcher_new Failed!");
        return;
    }
    // No "_new" folder is nothing to do, and nothing is logged.
    if (!info.exists())
        return;
    if (!QDir(newFolder).removeRecursively())
        qInfo("Remove Update Rubbish File in Launcher_new Failed!");
    // removeRecursively can leave the folder when an entry stays; rmdir then fails too, so both
    // lines are logged.
    if (QFileInfo::exists(newFolder) && !QDir().rmdir(newFolder))
        qInfo("Remove Launcher_new Failed!");
}

}  // namespace zu
