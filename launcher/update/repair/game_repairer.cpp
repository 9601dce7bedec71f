/*
 * Implements the launcher's quick and deep repairs. Cache deletion runs on Qt's global pool
 * through a mutex-guarded job queue, and the deep check runs on a GameFileCheckTask loop thread.
 * Both reach the repairer only through a shared Relay, whose repairer pointer the destructor nulls
 * under the relay's mutex, so later results are dropped and a running check is released.
 * repairGame keeps a fixed order: it registers the task in the relay, connects its signals, and
 * queues the deletion whose finish callback starts the check. Only then does it clear the registry
 * key.
 */
#include "launcher/update/repair/game_repairer.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QThreadPool>

#include <deque>
#include <mutex>

#include <spdlog/spdlog.h>

#include "launcher/foundation/config_util.h"
#include "launcher/foundation/file_util.h"
#include "launcher/tracking/data_track_manager.h"
#include "launcher/tracking/zu_data_event_id.h"
#include "launcher/update/repair/game_file_check_task.h"
#include "launcher/update/repair/repair_cache.h"
#include "launcher/update/transfer/local_file_list_store.h"
#include "launcher/update/updater/update_folders.h"
#include "launcher/update/updater/update_manifest.h"
#include "platform/qt/registry_settings.h"

namespace zu {

namespace {

// Sizes go in as qlonglong, so the entry has the same types as the manifest map the caller passed
// in.
QVariantMap manifestEntry(const FileInfo& f) {
    return {
        {QStringLiteral("fileSize"), QVariant::fromValue<qlonglong>(f.fileSize)},
        {QStringLiteral("offset"), QVariant::fromValue<qlonglong>(f.offset)},
        {QStringLiteral("file"), QString::fromStdString(f.file)},
        {QStringLiteral("md5"), QString::fromStdString(f.md5)},
        {QStringLiteral("url"), QString::fromStdString(f.url)},
        {QStringLiteral("fileType"), QString::fromStdString(f.fileType)},
    };
}

// Deletion jobs waiting for a thread of the global pool. The pool's own hand-over is lock-free
// inside Qt; this queue gives each job's data a plain mutex between the thread that made it and
// the one that runs it, so the thread checker sees the order too.
std::mutex g_jobMutex;
std::deque<std::function<void()>> g_jobs;

// Each deleteFilesInDirectories call queues one job and starts one runnable, so each runnable
// takes exactly one job, the oldest one.
void runNextJob() {
    std::function<void()> job;
    {
        std::lock_guard<std::mutex> lock(g_jobMutex);
        if (g_jobs.empty())
            return;
        job = std::move(g_jobs.front());
        g_jobs.pop_front();
    }
    // Runs outside the lock, so a long deletion does not stop other threads from queuing jobs.
    job();
}

}  // namespace

// What the deletion job and the check task reach the repairer through: once the repairer is
// gone, their results find no one to tell, and a running check is released.
struct GameRepairer::Relay {
    std::mutex mutex;
    GameRepairer* repairer = nullptr;
    GameFileCheckTask* task = nullptr;  // the running deep check, released by whoever ends it
    // Starts at -1 so that the first value, 0, passes the duplicate check in the progress handler.
    int lastCheckProgress = -1;

    template <class F>
    void emitOn(F&& emitSignal) {
        std::lock_guard<std::mutex> lock(mutex);
        if (repairer)
            emitSignal(*repairer);
    }

    // Takes the running check out of the relay; the caller releases it.
    GameFileCheckTask* takeTask() {
        std::lock_guard<std::mutex> lock(mutex);
        GameFileCheckTask* t = task;
        task = nullptr;
        return t;
    }
};

GameRepairer::GameRepairer(QObject* parent) : GameRepairer(Options(), parent) {}

GameRepairer::GameRepairer(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_relay(std::make_shared<Relay>()) {
    m_relay->repairer = this;
}

GameRepairer::~GameRepairer() {
    {
        std::lock_guard<std::mutex> lock(m_relay->mutex);
        // From here on emitOn does nothing, because late results from the pool or the check thread
        // find no repairer.
        m_relay->repairer = nullptr;
    }
    // takeTask makes the destructor and the finished handler exclusive: only the one that takes
    // the pointer releases the task.
    if (GameFileCheckTask* task = m_relay->takeTask())
        task->DeleteLater();
}

QString GameRepairer::launcherDir() const {
    return m_options.appDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_options.appDir;
}

ConfigUtil& GameRepairer::config() const {
    return m_options.config ? *m_options.config : *ConfigUtil::instance();
}

QStringList GameRepairer::cacheFolders() const {
    const ConfigUtil& c = config();
    RepairCacheSource source;
    source.userProfileDir =
        m_options.userProfileDir.isEmpty() ? getUserProfileDir() : m_options.userProfileDir;
    source.launcherDir = launcherDir();
    source.clientName = c.clientName();
    source.companyName = c.getValue(QStringLiteral("gameCompanyName"), QString()).toString();
    source.productName = c.getValue(QStringLiteral("gameProductName"), QString()).toString();
    source.customManagedPaths =
        c.getValue(QStringLiteral("customManagedPaths"), QStringList()).toStringList();
    return repairCacheFolders(source);
}

void GameRepairer::clearGameRegistryKey() const {
    const ConfigUtil& c = config();
    const QString company = c.getValue(QStringLiteral("gameCompanyName"), QString()).toString();
    const QString product = c.getValue(QStringLiteral("gameProductName"), QString()).toString();
    if (!usableGameNames(company, product))
        return;
    // For "vostra" and "Tales" this becomes HKEY_CURRENT_USER\Software\vostra\Tales.
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\%1\\%2").arg(company, product);
    std::unique_ptr<QSettings> settings = platform::openRegistrySettings(key);
    if (!settings) {
        spdlog::error("game registry key not opened: {}", key.toStdString());
        return;
    }
    settings->clear();
    settings->sync();
    if (settings->status() != QSettings::NoError)
        spdlog::error("game registry key not cleared: {}", key.toStdString());
}

void GameRepairer::deleteFilesInDirectories(const QStringList& folders,
                                            std::function<void(int, int)> onProgress,
                                            std::function<void(bool)> onFinish) {
    {
        std::lock_guard<std::mutex> lock(g_jobMutex);
        // The job captures copies of the folders and callbacks, so it does not depend on the
        // caller's objects once it runs on the pool.
        g_jobs.emplace_back([folders, onProgress, onFinish] {
            const bool ok = deleteFolderTrees(folders, onProgress);
            if (!ok)
                spdlog::error("the game's cache was not wholly deleted");
            if (onFinish)
                onFinish(ok);
        });
    }
    // One runnable per queued job; it pops whichever job is at the front.
    QThreadPool::globalInstance()->start(QRunnable::create(&runNextJob));
}

void GameRepairer::repairCacheDir() {
    // This copy of the shared pointer keeps the Relay alive inside the callbacks even after the
    // repairer is destroyed.
    const std::shared_ptr<Relay> relay = m_relay;
    deleteFilesInDirectories(
        cacheFolders(),
        [relay](int deleted, int total) {
            // Example: 3 of 4 deleted gives 0.75 * 1000 = 750.
            const int perMille =
                static_cast<int>(static_cast<float>(deleted) / static_cast<float>(total) * 1000.0f);
            relay->emitOn([perMille](GameRepairer& r) { emit r.progress(perMille); });
        },
        [relay](bool success) { relay->emitOn([success](GameRepairer& r) { emit r.finish(success); }); });
    clearGameRegistryKey();
}

void GameRepairer::prepareRedownloadGame() {}

void GameRepairer::repairGame(QVariantList hosts, QVariantList fileList) {
    {
        std::lock_guard<std::mutex> lock(m_relay->mutex);
        // task stays set from registration until the finished handler or the destructor takes it,
        // so the check here covers the wait for the deletion too.
        if (m_relay->task) {
            spdlog::warn("a deep repair is already checking the client");
            return;
        }
    }
    // Whatever was damaged is fetched into the client folder: its file list must be the one
    // the repair edits.
    const QString clientDir = updateFoldersFor(launcherDir()).client;
    LocalFileListStore& store = LocalFileListStore::instance();
    // The store gets the client folder only when no directory has been set yet.
    if (store.path().empty())
        store.setDirectory(utf8ToWide(clientDir.toStdString()));

    auto* task = new GameFileCheckTask();
    const std::shared_ptr<Relay> relay = m_relay;
    const TrackEvent track = m_options.track;
    // Uses the injected tracker when there is one, otherwise the process's DataTrackManager with
    // flush requested.
    const auto send = [track](qint64 id, const QVariantMap& properties) {
        if (track)
            track(id, properties);
        else if (DataTrackManager* manager = DataTrackManager::instance())
            manager->track(id, properties, true);
    };
    {
        std::lock_guard<std::mutex> lock(relay->mutex);
        // Registered before the deletion is queued, so its finish callback finds the task. The
        // progress memory is reset for the new run.
        relay->task = task;
        relay->lastCheckProgress = -1;
    }
    winSignal::Connect(
        task, &GameFileCheckTask::progress, task,
        [relay](int value) {
            // Direct connection: runs on the check's loop thread. The [&] capture of value is fine
            // because emitOn calls the lambda before returning.
            relay->emitOn([&](GameRepairer& r) {
                // Thousands of files share each per-mille step: tell the interface each step once.
                if (value == relay->lastCheckProgress)
                    return;
                relay->lastCheckProgress = value;
                emit r.checkFileProgress(value);
            });
        },
        winSignal::DirectConnection);
    winSignal::Connect(
        task, &GameFileCheckTask::finished, task,
        [relay, send, hosts](const std::list<FileInfo>& damaged) {
            send(ZuDataEventId::FILE_DIFF_END,
                 {{QStringLiteral("update_result"),
                   damaged.empty() ? QStringLiteral("无需更新") : QStringLiteral("需要更新")}});
            // Taking the task out first means the destructor finds none and does not release it a
            // second time.
            if (GameFileCheckTask* self = relay->takeTask())
                self->DeleteLater();
            if (damaged.empty()) {
                relay->emitOn([](GameRepairer& r) { emit r.finish(true); });
                return;
            }
            QVariantList list;
            for (const FileInfo& f : damaged)
                list.append(manifestEntry(f));
            // Dropping the damaged files' records from the local file list makes the following
            // update fetch them.
            LocalFileListStore::instance().removeFiles(damaged);
            relay->emitOn([&](GameRepairer& r) { emit r.readyToRedownload(hosts, list); });
        },
        winSignal::DirectConnection);

    const std::list<FileInfo> files = fileInfosFromManifest(fileList);
    const std::wstring root = utf8ToWide(clientDir.toStdString());
    // The check starts once the cache is gone, so it never races the deletion in the client's
    // data folder.
    deleteFilesInDirectories(cacheFolders(), {}, [relay, send, root, files](bool) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        if (!relay->task)
            return;  // the repairer went away meanwhile
        send(ZuDataEventId::FILE_DIFF_START, {});
        relay->task->start(root, files);
    });
    // Cleared at once on the GUI thread, while the deletion may still be running on the pool.
    clearGameRegistryKey();
}

}  // namespace zu
