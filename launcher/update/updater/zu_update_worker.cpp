/*
 * Drives one update run per start. beginRun parses and checks the manifest; startRun sizes the
 * temporary folder and starts the download scheduler; onAllDownloaded hands over to the copy task;
 * onCopyFinished saves the local file list and ends with finished or failure. The byte counters,
 * milestone set and start time belong to the current run and are reset in beginRun. The scheduler
 * and the copy task are held as raw pointers and released with DeleteLater by releaseScheduler and
 * releaseRun. Reported progress fills 0 to 900 per mille while downloading and 900 to 1000 while
 * installing, and each stage also sends analytics events through track.
 */
#include "launcher/update/updater/zu_update_worker.h"

#include <QCoreApplication>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "launcher/foundation/winsignal/thread_id.h"
#include "launcher/tracking/data_track_manager.h"
#include "launcher/tracking/zu_data_event_id.h"
#include "launcher/update/tasks/zu_copy_file_task.h"
#include "launcher/update/transfer/engine_error.h"
#include "launcher/update/transfer/local_file_list_store.h"
#include "launcher/update/transfer/update_progress.h"
#include "launcher/update/updater/update_folders.h"
#include "launcher/update/updater/update_manifest.h"

namespace zu {

namespace {

std::wstring wide(const QString& path) {
    return utf8ToWide(path.toStdString());
}

// An empty appDir falls back to the running program's folder.
QString launcherFolder(const QString& appDir) {
    return appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
}

const QString kDownloadType = QStringLiteral("download_type");
const QString kType = QStringLiteral("type");
const QString kResult = QStringLiteral("result");
const QString kFailReason = QStringLiteral("fail_reason");

}  // namespace

ZuUpdateWorker::ZuUpdateWorker() : ZuUpdateWorker(Options()) {}

// Members are initialised in declaration order, so m_options is filled before the folders are
// derived. The folders must therefore read m_options.appDir, not the moved-from options.
ZuUpdateWorker::ZuUpdateWorker(Options options)
    : m_options(std::move(options)),
      m_tempDir(updateFoldersFor(launcherFolder(m_options.appDir)).temp),
      m_clientDir(updateFoldersFor(launcherFolder(m_options.appDir)).client) {
    // The local file list lives in the client folder, so every run compares against and saves into
    // that folder.
    LocalFileListStore::instance().setDirectory(wide(m_clientDir));
}

ZuUpdateWorker::~ZuUpdateWorker() {
    // The scheduler and the copy task belong to the loop thread; a worker destroyed elsewhere
    // hands their release to it while the loop still runs.
    if (winSignal::CurrentThreadId() == OwnerThreadId()) {
        releaseRun();
    } else {
        InvokeMethod([this] { releaseRun(); }, winSignal::BlockingQueuedConnection);
    }
}

void ZuUpdateWorker::startDownloadGame(const QVariantList& hosts, const QVariantList& pkgList) {
    // A false result means the failure was already reported.
    if (!beginRun("游戏下载", hosts, pkgList))
        return;
    // The stored list is cleared only after the manifest has passed its checks.
    LocalFileListStore::instance().clear();
    startRun();
}

void ZuUpdateWorker::startUpdatePkgList(const QString& downloadType, const QVariantList& hosts,
                                        const QVariantList& pkgList) {
    if (!beginRun(downloadType.toStdString(), hosts, pkgList))
        return;
    FileInfoList outdated = LocalFileListStore::instance().filterOutdated(m_fileList);
    // Nothing outdated: the run ends with finished at once, without touching the temporary folder
    // or reporting progress.
    if (outdated.empty()) {
        m_fileList.clear();
        finished.Emit();
        return;
    }
    m_fileList = std::move(outdated);
    startRun();
}

bool ZuUpdateWorker::beginRun(std::string downloadType, const QVariantList& hosts,
                              const QVariantList& pkgList) {
    // An earlier scheduler or copy task is released first, so its late callbacks cannot feed the
    // fresh counters.
    releaseRun();
    m_completedBytes = 0;
    m_totalBytes = 0;
    m_startTick = {};
    m_reportedMilestones.clear();
    m_downloadType = std::move(downloadType);
    m_fileList = fileInfosFromManifest(pkgList);
    m_hosts = hostsFromManifest(hosts);
    // Checked before anything is touched (the store of a first download included): the list
    // comes from the network; a name must not lead outside the folders nor take one of the
    // engine's own files, and no size may break the byte counts.
    if (const std::optional<std::string> problem = manifestProblem(m_fileList)) {
        spdlog::critical("{}", *problem);
        m_fileList.clear();
        // A rejected manifest is reported under the network error code.
        onDownloadError(kEngineNetworkError);
        return false;
    }
    // A path listed twice is downloaded, counted and installed once.
    m_fileList = withoutRepeatedPaths(m_fileList);
    return true;
}

void ZuUpdateWorker::startRun() {
    prepareTempFolder(wide(m_tempDir));
    // The total starts from the listed sizes; sizeLearned adds any size found later.
    for (const FileInfo& f : m_fileList)
        m_totalBytes += f.fileSize;
    // What earlier runs left in the folder is not asked for again; the copy needs the whole.
    const int64_t needed = bytesMissingFrom(wide(m_tempDir), m_fileList) + m_totalBytes;
    if (!hasEnoughSpace(wide(m_tempDir), static_cast<uint64_t>(needed))) {
        onDownloadError(kEngineNoSpace);
        return;
    }
    report(0, 0, m_totalBytes, 0, kStatusPreparing);

    m_scheduler = new GameFileDownloadScheduler(m_options.scheduler);
    winSignal::Connect(
        m_scheduler, &GameFileDownloadScheduler::finished, this, [this] { onAllDownloaded(); },
        winSignal::AutoConnection);
    winSignal::Connect(
        m_scheduler, &GameFileDownloadScheduler::progress, this,
        [this](long long delta, long long, long long speed) { onDownloadProgress(delta, speed); },
        winSignal::AutoConnection);
    winSignal::Connect(
        m_scheduler, &GameFileDownloadScheduler::sizeLearned, this,
        [this](long long size) { m_totalBytes += size; }, winSignal::AutoConnection);
    winSignal::Connect(
        m_scheduler, &GameFileDownloadScheduler::error, this,
        [this](int code, const std::string&) { onDownloadError(code); }, winSignal::AutoConnection);

    // The event and the clock go first: the scheduler may already credit files (and pass
    // milestones) or even finish while it takes the list.
    track(ZuDataEventId::START_DOWNLOAD_FILE, {{kDownloadType, downloadTypeText()}});
    m_startTick = std::chrono::steady_clock::now();
    m_scheduler->downloadGameFiles(wide(m_tempDir), m_hosts, m_fileList);
}

void ZuUpdateWorker::onDownloadProgress(long long delta, long long speed) {
    m_completedBytes += delta;
    report(downloadPerMille(m_completedBytes, m_totalBytes), m_completedBytes, m_totalBytes, speed,
           kStatusDownloading);
    const std::optional<int> milestone =
        nextMilestone(downloadPercent(m_completedBytes, m_totalBytes), m_reportedMilestones);
    if (!milestone)
        return;
    m_reportedMilestones.insert(*milestone);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_startTick);
    track(ZuDataEventId::PROGRESS_DOWNLOAD_PERCENT,
          {{kDownloadType, downloadTypeText()},
           {QStringLiteral("total_size"), mebibytesText(m_totalBytes)},
           {QStringLiteral("total_second"), QString::number(static_cast<qint64>(elapsed.count()))},
           {QStringLiteral("process"), *milestone},
           {QStringLiteral("speed"), static_cast<qint64>(speed)}});
}

void ZuUpdateWorker::onAllDownloaded() {
    track(ZuDataEventId::DOWNLOAD_FILE_RESULT,
          {{kResult, QStringLiteral("1")}, {kDownloadType, downloadTypeText()}});
    // The scheduler is released before the copy starts, so no download runs alongside
    // installation.
    releaseScheduler();
    installPkg();
}

void ZuUpdateWorker::onDownloadError(int code) {
    const QString message = engineErrorMessage(code);
    // The failure signal goes out before the scheduler is released and before the analytics event.
    reportFailure(code, message);
    releaseScheduler();
    track(ZuDataEventId::DOWNLOAD_FILE_RESULT,
          {{kResult, QStringLiteral("-1")}, {kFailReason, message}, {kDownloadType, downloadTypeText()}});
}

void ZuUpdateWorker::installPkg() {
    track(ZuDataEventId::PROGRESS_UNZIP_START, {{kType, downloadTypeText()}});
    // 900 matches copyPerMille(0), so the bar does not move back when installation starts.
    report(900, m_totalBytes, m_totalBytes, 0, kStatusInstalling);
    m_copyTask = new ZuCopyFileTask();
    winSignal::Connect(
        m_copyTask, &ZuCopyFileTask::progress, this,
        [this](int perMille) { report(copyPerMille(perMille), 0, 0, 0, kStatusInstalling); },
        winSignal::AutoConnection);
    winSignal::Connect(
        m_copyTask, &ZuCopyFileTask::fileCopied, this,
        [](const FileInfo& f) { LocalFileListStore::instance().addFile(f); }, winSignal::AutoConnection);
    winSignal::Connect(
        m_copyTask, &ZuCopyFileTask::finished, this, [this](bool ok) { onCopyFinished(ok); },
        winSignal::AutoConnection);
    m_copyTask->start(wide(m_tempDir), wide(m_clientDir), m_fileList, m_totalBytes);
}

void ZuUpdateWorker::onCopyFinished(bool ok) {
    // The failure code is read before the task is released.
    const int code = m_copyTask->failureCode();
    m_copyTask->DeleteLater();
    m_copyTask = nullptr;
    // Saved before the end is signalled, so whoever reacts to it finds the list on disk.
    LocalFileListStore::instance().save();
    QVariantMap properties{{kType, downloadTypeText()}};
    if (ok) {
        onSuccess();
        properties.insert(kResult, QStringLiteral("1"));
    } else {
        const QString message = engineErrorMessage(code);
        properties.insert(kResult, QStringLiteral("-1"));
        properties.insert(kFailReason, message);
        reportFailure(code, message);
    }
    track(ZuDataEventId::PROGRESS_UNZIP_FINISH, properties);
}

void ZuUpdateWorker::onSuccess() {
    // The temporary folder is cleared before finished is emitted, so listeners see it already
    // gone.
    removeTempFolder(wide(m_tempDir), m_fileList);
    m_fileList.clear();
    finished.Emit();
    track(ZuDataEventId::UPDATE_RESULT, {{kType, downloadTypeText()}, {kResult, QStringLiteral("1")}});
}

void ZuUpdateWorker::reportFailure(int code, const QString& message) {
    failure.Emit(code, message);
    track(ZuDataEventId::UPDATE_RESULT,
          {{kType, downloadTypeText()}, {kResult, QStringLiteral("-1")}, {kFailReason, message}});
}

void ZuUpdateWorker::pause() {
    // The scheduler is cancelled but the downloaded files and their records stay in the temporary
    // folder. The cleared list means the next start rebuilds it from a manifest.
    releaseScheduler();
    report(downloadPerMille(m_completedBytes, m_totalBytes), m_completedBytes, m_totalBytes, 0,
           kStatusDownloading);
    m_fileList.clear();
}

void ZuUpdateWorker::releaseScheduler() {
    if (!m_scheduler)
        return;
    m_scheduler->cancel();
    m_scheduler->DeleteLater();
    m_scheduler = nullptr;
}

void ZuUpdateWorker::releaseRun() {
    releaseScheduler();
    if (m_copyTask) {
        // It has no cancel; once released its next loop turn finds it gone.
        m_copyTask->DeleteLater();
        m_copyTask = nullptr;
    }
}

void ZuUpdateWorker::report(int perMille, int64_t completed, int64_t total, int64_t speed, int status) {
    progress.Emit(perMille, completed, total, speed, status);
}

void ZuUpdateWorker::track(qint64 eventId, const QVariantMap& properties) {
    // A track callback in the options replaces the process-wide manager. Without either, the event
    // is dropped.
    if (m_options.track) {
        m_options.track(eventId, properties);
    } else if (DataTrackManager* manager = DataTrackManager::instance()) {
        manager->track(eventId, properties, true);
    }
}

QString ZuUpdateWorker::downloadTypeText() const {
    return QString::fromStdString(m_downloadType);
}

}  // namespace zu
