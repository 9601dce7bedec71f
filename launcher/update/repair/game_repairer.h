#pragma once
// The QML type behind the launcher's two repairs. Quick repair deletes the game's cached user
// data (its LocalLow folders and the configured managed folders) and clears its registry key;
// deep repair does the same, then checks every manifest file in the client folder and hands
// the damaged ones back for a re-download, after removing their records from the local file
// list so that the update fetches them.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace zu {

class ConfigUtil;

class GameRepairer : public QObject {
    Q_OBJECT

public:
    // Receives one analytics event: its id and its own properties.
    using TrackEvent = std::function<void(qint64 eventId, const QVariantMap& properties)>;

    struct Options {
        QString appDir;                // launcher folder; "": the program's folder
        QString userProfileDir;        // "": the user's profile folder of the environment
        ConfigUtil* config = nullptr;  // null: the process's configuration
        TrackEvent track;              // empty: the process's DataTrackManager, flushed
    };

    // GUI thread.
    explicit GameRepairer(QObject* parent = nullptr);
    GameRepairer(Options options, QObject* parent = nullptr);
    // Stops a running check at its next file; a running deletion finishes unobserved. GUI thread.
    ~GameRepairer() override;

signals:
    // Quick-repair deletion progress, per mille; emitted on a pool thread.
    void progress(int progress);
    // End of a quick repair (false: something could not be deleted) or of a deep repair that
    // found nothing damaged (true).
    void finish(bool success);
    // Declared for the user interface; nothing emits it.
    void prepareToRedownload(int percent);
    // The damaged files, as manifest entries, and the hosts to fetch them from.
    void readyToRedownload(QVariantList hosts, QVariantList fileList);
    // Deep-repair check progress, per mille, each value once; emitted on the check's thread.
    void checkFileProgress(int progress);

public:
    // Quick repair: deletes the cache folders on a pool thread (progress, then finish) and
    // clears the game's registry key at once. Does I/O; GUI thread.
    Q_INVOKABLE void repairCacheDir();
    // Does nothing.
    Q_INVOKABLE void prepareRedownloadGame();
    // Deep repair with the latest manifest: clears the registry key, deletes the cache folders,
    // then checks the client's files (checkFileProgress, then finish(true) or
    // readyToRedownload). A call while a check runs is ignored. Does I/O; GUI thread.
    Q_INVOKABLE void repairGame(QVariantList hosts, QVariantList fileList);

private:
    struct Relay;

    // The cache folders of this configuration, built anew on each call. GUI thread.
    QStringList cacheFolders() const;
    // Clears HKEY_CURRENT_USER\Software\<company>\<product> when both names are set. GUI thread.
    void clearGameRegistryKey() const;
    // Runs the deletion on a thread of Qt's global pool and returns at once; empty callbacks are
    // not called.
    void deleteFilesInDirectories(const QStringList& folders, std::function<void(int, int)> onProgress,
                                  std::function<void(bool)> onFinish);
    QString launcherDir() const;
    ConfigUtil& config() const;

    const Options m_options;
    std::shared_ptr<Relay> m_relay;  // shared with the work that runs on other threads
};

}  // namespace zu
