#pragma once
// Downloads a manifest's file list into a folder: skips files already there and correct,
// credits what earlier attempts left, runs one task per "src" file and one per "merge" blob,
// at most four at a time, over the manifest's hosts, and stops everything at the first error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/foundation/winsignal/object.h"
#include "launcher/foundation/winsignal/signal.h"
#include "launcher/update/tasks/i_download_task.h"
#include "launcher/update/transfer/file_info.h"
#include "launcher/update/transfer/http_client.h"
#include "launcher/update/transfer/speed_calculator.h"

namespace zu {

class AheadMd5Checker;
class HttpConnectionPool;
class MergeDownloadTask;

class GameFileDownloadScheduler : public winSignal::Object {
public:
    static constexpr size_t kMaxRunningTasks = 4;

    struct Options {
        HttpClient::Options transfer;                 // limits of every transfer
        std::chrono::milliseconds speedPeriod{1000};  // speed meter sample period
    };

    // Belongs to the constructing thread, which must run a winSignal loop; every call and
    // every signal happens there.
    GameFileDownloadScheduler();
    explicit GameFileDownloadScheduler(Options options);
    // Stops the speed meter and releases the tasks that still exist, without any signal.
    ~GameFileDownloadScheduler() override;

    // Starts downloading `files` below destDir from the first host of the process-wide
    // rotation; one pending file is handled per loop turn. One run per object. Owning thread.
    void downloadGameFiles(const std::wstring& destDir, const std::vector<std::string>& hosts,
                           const FileInfoList& files);
    // Stops every task; nothing is emitted afterwards. Owning thread.
    void cancel();

    // Returns the process-wide index of the next host (before the modulo of a run). Any thread.
    static unsigned hostIndex();

    winSignal::Signal<> finished;                                 // every file is in the folder
    winSignal::Signal<long long, long long, long long> progress;  // bytes newly done, 0, bytes/s
    winSignal::Signal<int, const std::string&> error;             // the first task error
    winSignal::Signal<long long> sizeLearned;  // bytes of a file listed without a size, before its bytes

private:
    // Makes or extends the task of f, whose checked path below the folder is `path`.
    using Factory =
        std::function<void(GameFileDownloadScheduler&, const FileInfo& f, const std::wstring& path)>;

    void createDownloadTask();
    void createNormalTask(const FileInfo& f, const std::wstring& path);
    void createMergeTask(const FileInfo& f, const std::wstring& path);
    // Credits f and returns true when it already lies in the folder with its MD5 (checked
    // ahead on the checker's threads). Does I/O.
    bool creditIfComplete(const FileInfo& f);
    void doSchedule();
    void onTaskFinished(IDownloadTask* task);
    void onTaskProgress(long long delta);
    void onTaskError(int code, const std::string& text);
    void releaseTasks();
    std::string nextHost() const;

    bool m_cancelled = false;
    std::wstring m_destDir;
    std::vector<std::string> m_hosts;
    FileInfoList m_pending;
    int64_t m_downloadedBytes = 0;
    SpeedCalculator m_speedCalculator;
    std::list<IDownloadTask*> m_createdTasks;
    std::set<IDownloadTask*> m_runningTasks;
    std::unordered_map<std::string, MergeDownloadTask*> m_mergeTasks;
    std::unordered_map<std::string, Factory> m_taskFactories;
    std::set<std::wstring> m_paths;              // every file of the run, to drop a second entry of one path
    std::unique_ptr<AheadMd5Checker> m_checker;  // the pending files in their order
    size_t m_checkIndex = 0;                     // index in m_checker of m_pending's front
    Options m_options;
    // Keeps the connections of finished transfers for the run's next files.
    std::shared_ptr<HttpConnectionPool> m_connections;
};

}  // namespace zu
