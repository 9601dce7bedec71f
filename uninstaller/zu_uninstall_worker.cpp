#include "uninstaller/zu_uninstall_worker.h"

#include "launcher/foundation/file_util.h"
#include "platform/access.h"
#include "platform/registry.h"
#include "uninstaller/install_root_guard.h"
#include "uninstaller/tree_remover.h"

#include <QDir>
#include <QtDebug>
#include <mutex>

#include <algorithm>
#include <cerrno>

namespace zu {
namespace {

// Per mille of the deletion phase, which runs from 100 to 1000. Never divides by zero and
// never passes 1000, also when entries appeared after they were counted.
int deletionProgress(int deleted, int total) {
    if (total <= 0)
        return 1000;
    const double progress = static_cast<double>(deleted) / total * 900.0 + 100.0;
    return std::min(1000, static_cast<int>(progress));
}

void removeProfileEntry(const QString& path) {
    if (!path.isEmpty() && !TreeRemover::removeTree(toFsPath(path)))
        qWarning().noquote() << "could not remove all of" << path;
}

}  // namespace

ZuUninstallWorker::ZuUninstallWorker(UninstallEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {}

void ZuUninstallWorker::setNames(const GameNames& names) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names = names;
}

GameNames ZuUninstallWorker::names() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
}

QString ZuUninstallWorker::verifiedRoot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_verifiedRoot;
}

QString ZuUninstallWorker::refusalMessage() {
    // Two lines, each short enough for the message dialog, so no word is broken across them.
    return QStringLiteral("无法确认游戏的安装目录，卸载已停止。\n本次没有删除任何文件。");
}

QString ZuUninstallWorker::registeredInstallDir(const GameNames& names) const {
    const QString key = uninstallEntryKey(names.appNameEn);
    if (key.isEmpty())
        return {};
    const auto command = platform::Registry::fromEnvironment().readString(
        platform::RegistryHive::CurrentUser, key.toStdString(), "UninstallString");
    return command ? extractInstallDir(QString::fromStdString(*command)) : QString();
}

QStringList ZuUninstallWorker::removeRegistryKeys(const QStringList& keys, int& storeError) {
    const platform::Registry registry = platform::Registry::fromEnvironment();
    QStringList left;
    for (const QString& key : keys) {
        const platform::RegistryStatus status =
            registry.deleteKeyTree(platform::RegistryHive::CurrentUser, key.toStdString());
        if (status != platform::RegistryStatus::Ok && status != platform::RegistryStatus::NotFound) {
            storeError = errno;
            qWarning().noquote() << "cannot remove the registry key" << key << ":"
                                 << qt_error_string(storeError);
            left.append(key);
        }
    }
    return left;
}

void ZuUninstallWorker::removeProfileFolders(const GameNames& names, int total) {
    const FoldersToRemove folders = foldersToRemove(
        names, {m_environment.homeDir, m_environment.programsMenuDir, m_environment.desktopDir});
    removeProfileEntry(folders.programsMenuFolder);
    removeProfileEntry(folders.desktopShortcut);
    removeProfileEntry(folders.launcherUserData);
    emit onProgress(50, m_deletedFile, total, QString(), kRemovingUserData);
    removeProfileEntry(folders.gameUserData);
    removeProfileEntry(folders.engineUserData);
    emit onProgress(100, m_deletedFile, total, QString(), kRemovingUserData);
}

void ZuUninstallWorker::uninstall() {
    emit onProgress(0, 0, 0, QString(), kPreparing);
    const GameNames game = names();

    const InstallRootCheck check =
        checkInstallRoot({m_environment.programDir, m_environment.programFile, registeredInstallDir(game),
                          m_environment.homeDir, m_environment.protectedFolders});
    if (!check.allowed()) {
        qWarning().noquote() << "uninstall refused:" << check.refusal << "(root" << check.root + ")";
        emit error(refusalMessage());
        return;
    }
    if (check.leftoversOnly)
        qInfo().noquote() << "finishing the removal of" << check.root << "whose uninstall entry is gone";
    removeInstallation(check.root, check.leftoversOnly ? Scope::LeftoversOnly : Scope::Everything);
}

QString ZuUninstallWorker::registryFailureMessage(int storeError) {
    const QString head = QStringLiteral("游戏的注册表项未能删除，卸载尚未完成。\n");
    if (storeError == ENOSPC || storeError == EDQUOT)
        return head + QStringLiteral("磁盘空间不足，请清理磁盘后重试。");
    return head + QStringLiteral("请稍后重试。");
}

QString ZuUninstallWorker::failureMessage(const QString& root) {
    // The folder on a line of its own: a long path must not break the sentences around it.
    return QStringLiteral("以下目录未能清空，卸载尚未完成：\n%1\n请关闭占用其中文件的程序后重试。")
        .arg(QDir::toNativeSeparators(root));
}

QStringList ZuUninstallWorker::filesLeftForCleanUp(const QString& root) const {
    QStringList files{removalMarkerPath(root)};
    std::error_code ec;
    const std::filesystem::path program =
        std::filesystem::weakly_canonical(toFsPath(m_environment.programFile), ec);
    if (!ec)
        files.prepend(QString::fromStdString(program.string()));
    return files;
}

void ZuUninstallWorker::removeInstallation(const QString& rootText, Scope scope) {
    const GameNames game = names();
    const std::filesystem::path root = toFsPath(rootText);
    m_deletedFile = 0;
    m_totalFile = TreeRemover::countEntries(root, TreeRemover::Hidden::Skip);
    emit onProgress(0, 0, m_totalFile, QString(), kRemovingUserData);

    // The uninstall entry goes last: while it is there, a removal stopped part-way passes the
    // root's checks again and can be run to its end. A run that only finishes an earlier one
    // leaves the keys and the profile's files alone: they may be a newer installation's.
    const QString entryKey = uninstallEntryKey(game.appNameEn);
    QStringList keysLeft;
    int storeError = 0;
    if (scope == Scope::Everything) {
        QStringList keys = registryKeysToRemove(game);
        keys.removeAll(entryKey);
        keysLeft = removeRegistryKeys(keys, storeError);
        removeProfileFolders(game, m_totalFile);
    }

    // The running program stays, as it would on Windows where it is in use, and so does the
    // marker that lets a later run finish: the clean-up script takes both and nothing else.
    std::vector<std::filesystem::path> keep;
    for (const QString& file : filesLeftForCleanUp(rootText))
        keep.push_back(toFsPath(file).lexically_relative(root));
    const bool emptied = TreeRemover::removeContents(
                             root, TreeRemover::Hidden::Skip,
                             [this](const std::string& name, bool) {
                                 ++m_deletedFile;
                                 emit onProgress(deletionProgress(m_deletedFile, m_totalFile), m_deletedFile,
                                                 m_totalFile, QString::fromStdString(name), kDeletingFiles);
                             },
                             keep) &&
                         TreeRemover::removeContents(root, TreeRemover::Hidden::Include, {}, keep);
    if (!emptied) {
        // The entry and this program stay, so the player can run it again once the files can go.
        qWarning().noquote() << "the installation root could not be emptied:" << rootText;
        emit error(failureMessage(rootText));
        return;
    }
    // Keys the store refused get one more try: the files gone may have made the room it lacked.
    if (!keysLeft.isEmpty())
        keysLeft = removeRegistryKeys(keysLeft, storeError);
    // The access the installer granted on the root would go with the folder on Windows; its
    // record in the registry store goes here, as the clean-up script cannot reach the store.
    bool storeDone = keysLeft.isEmpty();
    if (!platform::revokeAccess(root.string())) {
        storeError = errno;
        storeDone = false;
        qWarning().noquote() << "cannot revoke the access granted on" << rootText << ":"
                             << qt_error_string(storeError);
    }
    // A key that stays is no finished removal: the entry and this program stay with it, so a
    // second run takes the rest.
    if (!storeDone) {
        emit error(registryFailureMessage(storeError));
        return;
    }
    // The program goes only in the clean-up script, which may never run (the player logs out
    // before closing the window): the marker lets it finish the folder without the entry, so the
    // entry goes only once the marker is there.
    if (scope == Scope::Everything && !entryKey.isEmpty()) {
        if (!writeRemovalMarker(rootText)) {
            qWarning().noquote() << "the uninstall entry stays: no removal marker in" << rootText;
            emit error(failureMessage(rootText));
            return;
        }
        if (!removeRegistryKeys({entryKey}, storeError).isEmpty()) {
            emit error(registryFailureMessage(storeError));
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_verifiedRoot = rootText;
    }
    emit onProgress(1000, m_deletedFile, m_totalFile, QString(), kDeletingFiles);
    emit finish();
}

void ZuUninstallWorker::testProgressSignal() {}

}  // namespace zu
