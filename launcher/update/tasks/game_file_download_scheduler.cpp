/*
 * Turns a manifest file list into download tasks and runs them on the owning thread's event loop.
 * downloadGameFiles gives every file's target path to an AheadMd5Checker. createDownloadTask then
 * handles one pending file per loop turn: it rejects unknown types, unsafe paths and repeated
 * paths, credits files the checker found complete, and otherwise makes a NormalDownloadTask or
 * adds the file to the MergeDownloadTask of its blob URL. Only once the list is empty does
 * doSchedule start tasks, up to kMaxRunningTasks at a time, and it refills as each task finishes.
 * The first task error cancels everything and moves the process-wide host index on.
 */
#include "launcher/update/tasks/game_file_download_scheduler.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "launcher/foundation/winsignal/event_loop.h"
#include "launcher/update/tasks/ahead_md5_checker.h"
#include "launcher/update/tasks/merge_download_task.h"
#include "launcher/update/tasks/normal_download_task.h"
#include "launcher/update/transfer/http_connection_pool.h"
#include "launcher/update/transfer/manifest_path.h"
#include "launcher/update/transfer/resume_offset.h"

namespace zu {

namespace fs = std::filesystem;

namespace {

// Shared by every scheduler of the process (the updater's and the repairer's): a failed run
// moves it on, so the next run of either starts on the next host. Unsigned, so it can never
// index before the list.
std::atomic<unsigned> g_hostIndex{0};

}  // namespace

GameFileDownloadScheduler::GameFileDownloadScheduler() : GameFileDownloadScheduler(Options()) {}

GameFileDownloadScheduler::GameFileDownloadScheduler(Options options)
    : m_speedCalculator(options.speedPeriod),
      m_options(options),
      m_connections(HttpConnectionPool::acquire()) {
    // Keyed by FileInfo::fileType; createDownloadTask logs and skips a file whose type has no
    // entry here.
    m_taskFactories["src"] = [](GameFileDownloadScheduler& s, const FileInfo& f, const std::wstring& path) {
        s.createNormalTask(f, path);
    };
    m_taskFactories["merge"] = [](GameFileDownloadScheduler& s, const FileInfo& f, const std::wstring& path) {
        s.createMergeTask(f, path);
    };
}

GameFileDownloadScheduler::~GameFileDownloadScheduler() {
    m_speedCalculator.stop();
    // Tasks left here would go on downloading for nobody.
    releaseTasks();
}

unsigned GameFileDownloadScheduler::hostIndex() {
    return g_hostIndex.load();
}

void GameFileDownloadScheduler::downloadGameFiles(const std::wstring& destDir,
                                                  const std::vector<std::string>& hosts,
                                                  const FileInfoList& files) {
    spdlog::debug("downloadGameFiles destDir:{}", wideToUtf8(destDir));
    m_hosts = hosts;
    m_destDir = destDir;
    m_pending = files;
    // What earlier runs left is checked on a few threads ahead of the one-file-per-turn walk,
    // which still takes the answers, and credits them, in list order.
    std::vector<AheadMd5Checker::Entry> checks;
    checks.reserve(files.size());
    for (const FileInfo& f : files) {
        // An entry is pushed for every file, even one that will be rejected, so entry i belongs to
        // the i-th file popped from m_pending; a file of unknown type gets no path to check.
        const bool known = m_taskFactories.count(f.fileType) != 0;
        checks.push_back(
            {known ? manifestFilePath(destDir, f.file).value_or(std::wstring()) : std::wstring(), f.md5});
    }
    m_checker = std::make_unique<AheadMd5Checker>(std::move(checks));
    // Counts pops from m_pending, so while a file is handled it names that file's checker entry.
    m_checkIndex = 0;
    createDownloadTask();
}

void GameFileDownloadScheduler::createDownloadTask() {
    if (m_cancelled) {
        spdlog::debug("stop createDownloadTask as canceled");
        return;
    }
    if (m_pending.empty()) {
        // Every file has now been credited, rejected or given a task, so the checker is dropped,
        // and the meter starts sampling the running total just before the first task starts.
        m_checker.reset();
        m_speedCalculator.start([this] { return m_downloadedBytes; });
        doSchedule();
        return;
    }
    FileInfo f = m_pending.front();
    m_pending.pop_front();
    // Every file of a run gets the host at the current shared index, and only onTaskError moves
    // that index, so a run normally uses a single host.
    f.host = nextHost();
    const auto factory = m_taskFactories.find(f.fileType);
    const std::optional<std::wstring> path = manifestFilePath(m_destDir, f.file);
    // The checks run in this order, so a rejected entry never claims its path in m_paths, and a
    // later valid entry for the same path is still accepted.
    if (factory == m_taskFactories.end()) {
        spdlog::critical("invalid file type {}", f.fileType);
    } else if (!path) {
        spdlog::critical("unsafe file name {}", f.file);  // nothing is written for it
    } else if (!m_paths.insert(*path).second) {
        spdlog::critical("duplicate file {}", f.file);  // two tasks must not write one file
    } else {
        factory->second(*this, f, *path);
    }
    // Advanced for rejected files too, which keeps it aligned with the checker's entries.
    ++m_checkIndex;
    // The timer may fire after the scheduler is gone, and the expired token then skips the call.
    // The zero delay yields to the loop between files, so other events run in between.
    const auto alive = LifeToken();
    winSignal::EventLoop::SetSingleShotTimer(0, [this, alive] {
        if (!alive.expired())
            createDownloadTask();
    });
}

// Stores the index reduced modulo the host count back into the shared counter, retrying if another
// scheduler changed it meanwhile, and returns that host. With two hosts and an index of 3, it
// stores 1 and returns hosts[1].
std::string GameFileDownloadScheduler::nextHost() const {
    if (m_hosts.empty())
        return std::string();
    const unsigned count = static_cast<unsigned>(m_hosts.size());
    unsigned index = g_hostIndex.load();
    while (!g_hostIndex.compare_exchange_weak(index, index % count)) {
    }
    return m_hosts[index % count];
}

// m_checkIndex is the current file's entry because createDownloadTask increments it only after the
// factory returns. A credited file adds its full size to the total and gets no task.
bool GameFileDownloadScheduler::creditIfComplete(const FileInfo& f) {
    if (!m_checker || !m_checker->isComplete(m_checkIndex))
        return false;
    m_downloadedBytes += f.fileSize;
    progress.Emit(f.fileSize, 0, m_speedCalculator.speed());
    return true;
}

void GameFileDownloadScheduler::createNormalTask(const FileInfo& f, const std::wstring& path) {
    if (creditIfComplete(f))
        return;
    // Bytes already on disk are reported once here, so that together with what the task later
    // reports, progress sums to fileSize.
    const int64_t resumed = resumeOffset(path, f.fileSize);
    if (resumed > 0)
        progress.Emit(resumed, 0, m_speedCalculator.speed());
    auto* task = new NormalDownloadTask(m_options.transfer);
    task->addFile(f);
    m_createdTasks.push_back(task);
}

void GameFileDownloadScheduler::createMergeTask(const FileInfo& f, const std::wstring& path) {
    if (creditIfComplete(f))
        return;
    // Members are always written from their start; a stale one that cannot be removed is
    // overwritten by its task.
    std::error_code ec;
    fs::remove(toFsPath(path), ec);
    // Members with the same blob URL share one task, and that task can still take files because no
    // task starts before the whole list is handled.
    const std::string key = f.downloadUrl();
    auto found = m_mergeTasks.find(key);
    if (found != m_mergeTasks.end()) {
        found->second->addFile(f);
        return;
    }
    auto* task = new MergeDownloadTask(m_options.transfer);
    task->addFile(f);
    m_mergeTasks.emplace(key, task);
    m_createdTasks.push_back(task);
}

void GameFileDownloadScheduler::doSchedule() {
    if (!m_createdTasks.empty()) {
        while (m_runningTasks.size() < kMaxRunningTasks && !m_createdTasks.empty()) {
            IDownloadTask* task = m_createdTasks.front();
            m_createdTasks.pop_front();
            winSignal::Connect(
                task, &IDownloadTask::finished, this, [this, task] { onTaskFinished(task); },
                winSignal::AutoConnection);
            winSignal::Connect(
                task, &IDownloadTask::error, this,
                [this](int code, const std::string& text) { onTaskError(code, text); },
                winSignal::AutoConnection);
            winSignal::Connect(
                task, &IDownloadTask::progress, this, [this](long long delta) { onTaskProgress(delta); },
                winSignal::AutoConnection);
            winSignal::Connect(
                task, &IDownloadTask::sizeLearned, this,
                [this](long long size) {
                    if (!m_cancelled)
                        sizeLearned.Emit(size);
                },
                winSignal::AutoConnection);
            // Inserted before start, so onTaskFinished and releaseTasks find the task even if it
            // reports during start.
            m_runningTasks.insert(task);
            task->start(m_destDir);
            if (m_cancelled)
                return;  // the task failed at once and everything stopped
        }
    } else if (m_runningTasks.empty()) {
        // Nothing created or running: every task has finished, or nothing needed downloading, as
        // with an empty list.
        spdlog::critical("finished");
        finished.Emit();
        m_speedCalculator.stop();
    }
}

void GameFileDownloadScheduler::onTaskFinished(IDownloadTask* task) {
    // An erase count of zero means the task is no longer tracked, so a finish after cancel, or a
    // repeated one, is ignored.
    if (m_cancelled || m_runningTasks.erase(task) == 0)
        return;
    // DeleteLater, because this call comes from the task's own finished signal.
    task->DeleteLater();
    doSchedule();
}

void GameFileDownloadScheduler::onTaskProgress(long long delta) {
    if (m_cancelled)
        return;
    m_downloadedBytes += delta;
    progress.Emit(delta, 0, m_speedCalculator.speed());
}

void GameFileDownloadScheduler::onTaskError(int code, const std::string& text) {
    if (m_cancelled)
        return;
    // Cancelled before emitting, so signals from other tasks that fail meanwhile are dropped and
    // only this first error reaches listeners.
    cancel();
    // Moves the shared index on so the next run of any scheduler starts on the next host; the
    // modulo is applied by nextHost of that run.
    g_hostIndex.fetch_add(1);
    error.Emit(code, text);
}

void GameFileDownloadScheduler::cancel() {
    spdlog::debug("cancel destDir:{}", wideToUtf8(m_destDir));
    m_cancelled = true;
    m_checker.reset();
    m_speedCalculator.stop();
    releaseTasks();
}

void GameFileDownloadScheduler::releaseTasks() {
    // Created tasks never started, so disconnecting and deleting them is enough; running ones are
    // cancelled first.
    for (IDownloadTask* task : m_createdTasks) {
        task->DisconnectAll();
        task->DeleteLater();
    }
    m_createdTasks.clear();
    for (IDownloadTask* task : m_runningTasks) {
        task->cancel();
        task->DisconnectAll();
        task->DeleteLater();
    }
    m_runningTasks.clear();
    m_mergeTasks.clear();
}

}  // namespace zu
