#pragma once
// The removal of an installation, run on the uninstaller's worker thread: registry keys,
// shortcuts, the game's user data and the installed files, with progress reports.
#include "uninstaller/uninstall_environment.h"
#include "uninstaller/uninstall_targets.h"

#include <QObject>
#include <QString>
#include <mutex>

namespace zu {

class ZuUninstallWorker : public QObject {
    Q_OBJECT

public:
    // Status values of onProgress.
    static constexpr int kPreparing = 1;
    static constexpr int kRemovingUserData = 2;
    static constexpr int kDeletingFiles = 3;

    explicit ZuUninstallWorker(UninstallEnvironment environment, QObject* parent = nullptr);

    // The game's names. Set on the GUI thread before a run; any thread.
    void setNames(const GameNames& names);
    GameNames names() const;

    // Returns the canonical installation root that the last run checked and emptied; "" before
    // a run passed the checks. Any thread.
    QString verifiedRoot() const;

    // The message of error() when the installation root fails its checks: nothing was removed
    // by this run.
    static QString refusalMessage();
    // The message of error() when something below `root` could not be removed: the uninstall
    // entry and this program stay, so the run can be repeated. Pure; any thread.
    static QString failureMessage(const QString& root);
    // The message of error() when the registry store refused to remove a key (`storeError` its
    // error number; the space text for a full disk): the uninstall entry and this program stay,
    // so the run can be repeated. Pure; any thread.
    static QString registryFailureMessage(int storeError);

    // Returns the files below `root` that a run keeps for the clean-up script: the running
    // program and the removal marker. Resolves the program's path; any thread.
    QStringList filesLeftForCleanUp(const QString& root) const;

    // What a run removes: everything of the installation, or only the leftovers of the folder
    // whose uninstall entry an earlier run already removed.
    enum class Scope { Everything, LeftoversOnly };

signals:
    void finish();
    void onProgress(int progress, int deletedFile, int totalFile, QString curFileName, int status);
    void error(QString msg);

public slots:
    // One run, in its fixed order; ends with finish(), or with error(): nothing removed when the
    // installation root may not be removed, the uninstall entry kept when something could not
    // be removed. Blocking file and registry I/O; worker thread.
    void uninstall();
    // Not used.
    void testProgressSignal();

public:
    // The steps after the root's checks: registry keys, profile folders (not for LeftoversOnly),
    // then everything below `root` but filesLeftForCleanUp(), hidden entries in a last pass
    // without reports; once all of that went, the access grants recorded for it, the removal
    // marker and last the uninstall entry, ending with finish(); else error(), the entry and this
    // program kept (also when a key, a grant or the marker could not be removed or written).
    // Blocking I/O; worker thread (tests call it directly).
    void removeInstallation(const QString& root, Scope scope = Scope::Everything);

private:
    QString registeredInstallDir(const GameNames& names) const;
    // Removes the keys with everything below them; returns those that stay, and the store's error
    // number of the last refusal in `storeError`.
    QStringList removeRegistryKeys(const QStringList& keys, int& storeError);
    void removeProfileFolders(const GameNames& names, int totalFile);

    const UninstallEnvironment m_environment;
    mutable std::mutex m_mutex;  // guards the names and the verified root
    GameNames m_names;
    QString m_verifiedRoot;
    int m_totalFile = 0;
    int m_deletedFile = 0;
};

}  // namespace zu
