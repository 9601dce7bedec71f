#pragma once
// Helpers of the task, scheduler and copy tests: a worker loop thread, a log sink that keeps
// every line, and file helpers beside those of the downloader's tests.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include "launcher/foundation/md5_checker.h"
#include "launcher/foundation/testing/full_disk.h"
#include "launcher/foundation/winsignal/testing/winsignal_test_support.h"
#include "launcher/foundation/winsignal/winsignal.h"
#include "launcher/update/testing/download_test_support.h"
#include "launcher/update/transfer/http_client.h"
#include "platform/text.h"
#include "zu/testing/mount_namespace.h"

namespace zu::testing {

namespace fs = std::filesystem;

// A winSignal loop thread standing in for an updater worker. Objects made with make() live
// on it and are deleted there by ~WorkerThread before the loop ends.
class WorkerThread {
public:
    WorkerThread() {
        // The log registry is made inside a library the thread sanitizer cannot see into; made
        // here, before any engine thread starts, its creation is ordered before every use.
        spdlog::default_logger();
        m_loop = std::make_unique<winSignal::EventLoopObject>();
    }
    ~WorkerThread() {
        run([this] { m_cleanups.clear(); });
    }

    // Runs f on the loop thread and waits for it.
    template <class F>
    void run(F&& f) {
        winSignal::testing::RunOn(*m_loop, std::forward<F>(f));
    }

    // Constructs a T on the loop thread; it is destroyed there when the thread object goes.
    template <class T, class... A>
    T* make(A&&... args) {
        T* made = nullptr;
        run([&] {
            auto owned = std::make_shared<std::unique_ptr<T>>(std::make_unique<T>(std::forward<A>(args)...));
            made = owned->get();
            m_cleanups.push_back([owned] { owned->reset(); });
        });
        return made;
    }

    winSignal::Object& object() { return *m_loop; }

private:
    std::unique_ptr<winSignal::EventLoopObject> m_loop;
    std::vector<std::function<void()>> m_cleanups;  // loop thread only
};

// Keeps every log line (all levels) while it exists; thread-safe.
class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<Sink>()), m_previous(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(m_previous); }

    // Returns whether some line contains `text`.
    bool contains(const std::string& text) const { return count(text) > 0; }
    // Returns how many lines contain `text`.
    size_t count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_sink->linesMutex);
        size_t n = 0;
        for (const std::string& line : m_sink->lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_sink->linesMutex);
        return m_sink->lines;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::mutex linesMutex;
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.emplace_back(msg.payload.begin(), msg.payload.end());
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<spdlog::logger> m_previous;
};

// Returns the MD5 text of `content` (through a scratch file, as the engine hashes files).
inline std::string md5Of(const std::string& content) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const fs::path scratch = fs::temp_directory_path() / "md5-scratch.bin";
    writeFile(scratch, content);
    std::string out;
    Md5Checker().fileMd5(platform::utf8ToWide(scratch.string()), out);
    fs::remove(scratch);
    return out;
}

// What a download task or the scheduler reported; filled on the worker thread.
struct DownloadEvents {
    std::mutex mutex;
    std::vector<long long> progress;  // byte deltas, in order
    int finished = 0;
    std::vector<std::pair<int, std::string>> errors;
    bool secondValueAlwaysZero = true;  // the scheduler's second progress value

    bool ended() {
        std::lock_guard<std::mutex> lock(mutex);
        return finished > 0 || !errors.empty();
    }
    long long progressSum() {
        std::lock_guard<std::mutex> lock(mutex);
        long long sum = 0;
        for (long long p : progress)
            sum += p;
        return sum;
    }

    // Records the `finished` and `error` signals of a task or scheduler into `events`. Call on
    // the worker thread that owns `receiver`.
    template <class Sender>
    static void recordEndings(const std::shared_ptr<DownloadEvents>& events, Sender* sender,
                              winSignal::Object* receiver) {
        winSignal::Connect(
            sender, &Sender::finished, receiver,
            [events] {
                std::lock_guard<std::mutex> lock(events->mutex);
                ++events->finished;
            },
            winSignal::DirectConnection);
        winSignal::Connect(
            sender, &Sender::error, receiver,
            [events](int code, const std::string& text) {
                std::lock_guard<std::mutex> lock(events->mutex);
                events->errors.emplace_back(code, text);
            },
            winSignal::DirectConnection);
    }
};

// Quick transfers: no speed cap, a short wait before the one retry.
inline HttpClient::Options fastTransfers() {
    HttpClient::Options options;
    options.maxReceiveSpeed = 0;
    options.retryDelay = std::chrono::milliseconds(20);
    return options;
}

// Caps the size of any file this process writes while it exists (writes past it fail with
// EFBIG instead of a signal), to make "disk full" happen without permission bits.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit tight = m_saved;
        tight.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved{};
};

// Runs `work` with a new tmpfs of `size` (a tmpfs "size=" value) at `mountPoint`, in a private
// mount namespace. `work` gets the path through which every thread of the process reaches the
// mount point: the engine's loops and copies run on spare threads that may have started
// outside the namespace. Returns "" when `work` ran, else why it could not (the caller skips).
inline std::string withSmallDisk(const fs::path& mountPoint, const std::string& size,
                                 const std::function<void(const fs::path&)>& work) {
    return zu::testing::withMount(
        MountKind::Tmpfs, {}, mountPoint,
        [&] {
            work(fs::path("/proc") / std::to_string(::getpid()) / "task" / std::to_string(::gettid()) /
                 "root" / mountPoint.relative_path());
        },
        size);
}

inline std::wstring wide(const fs::path& path) {
    return platform::utf8ToWide(path.string());
}

using winSignal::testing::WaitUntil;

}  // namespace zu::testing
