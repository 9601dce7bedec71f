#pragma once
// The game updater's worker: on a loop thread of its own it turns a manifest's file list into
// a download into the temporary folder, a checked copy into the client folder and an updated
// local file list, and reports progress, analytics events and the end of each run.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "launcher/foundation/winsignal/event_loop_object.h"
#include "launcher/foundation/winsignal/signal.h"
#include "launcher/update/transfer/file_info.h"
#include "launcher/update/tasks/game_file_download_scheduler.h"

namespace zu {

class ZuCopyFileTask;

class ZuUpdateWorker : public winSignal::EventLoopObject {
public:
    // Receives one analytics event: its id and its own properties.
    using TrackEvent = std::function<void(qint64 eventId, const QVariantMap& properties)>;

    struct Options {
        QString appDir;                                // launcher folder; "": the program's folder
        GameFileDownloadScheduler::Options scheduler;  // transfer limits of every run
        TrackEvent track;                              // "": the process's DataTrackManager, flushed
    };

    // Starts the loop thread and points the local file list at the client folder (which loads
    // it). Throws std::system_error when the thread cannot start. Does I/O; any thread.
    ZuUpdateWorker();
    explicit ZuUpdateWorker(Options options);
    // Cancels a running download, so no transfer outlives the worker, then ends the loop.
    // Release it with DeleteLater.
    ~ZuUpdateWorker() override;

    // First download of the whole client: the local file list is cleared, every entry is
    // fetched. Loop thread.
    void startDownloadGame(const QVariantList& hosts, const QVariantList& pkgList);
    // Update or repair: only entries the local file list does not hold as current are fetched;
    // `downloadType` labels the run's analytics. Loop thread.
    void startUpdatePkgList(const QString& downloadType, const QVariantList& hosts,
                            const QVariantList& pkgList);
    // Stops the download and keeps its files for the next start; reports where it stood.
    // Loop thread.
    void pause();

    // Returns the temporary and the client folder. Any thread.
    const QString& tempDir() const { return m_tempDir; }
    const QString& clientDir() const { return m_clientDir; }

    winSignal::Signal<> finished;
    winSignal::Signal<int, QString> failure;  // engine error code, user message
    // per mille, completed bytes, total bytes, bytes per second, status (UpdateStatus)
    winSignal::Signal<int, int64_t, int64_t, int64_t, int> progress;

private:
    // Resets the counters and takes the lists; false (the run failed) on an unsafe entry.
    bool beginRun(std::string downloadType, const QVariantList& hosts, const QVariantList& pkgList);
    // Both starts after their own list handling: checks, prepares and starts the download.
    void startRun();
    // Ends whatever an earlier run left running, without a signal. Loop thread.
    void releaseRun();
    void releaseScheduler();
    void onDownloadProgress(long long delta, long long speed);
    void onAllDownloaded();
    void onDownloadError(int code);
    void installPkg();
    void onCopyFinished(bool ok);
    void onSuccess();
    void reportFailure(int code, const QString& message);
    void report(int perMille, int64_t completed, int64_t total, int64_t speed, int status);
    void track(qint64 eventId, const QVariantMap& properties);
    QString downloadTypeText() const;

    const Options m_options;
    const QString m_tempDir;
    const QString m_clientDir;
    FileInfoList m_fileList;
    std::vector<std::string> m_hosts;
    int64_t m_completedBytes = 0;
    int64_t m_totalBytes = 0;
    std::string m_downloadType;
    std::chrono::steady_clock::time_point m_startTick{};
    std::set<int> m_reportedMilestones;
    GameFileDownloadScheduler* m_scheduler = nullptr;
    ZuCopyFileTask* m_copyTask = nullptr;
};

}  // namespace zu
