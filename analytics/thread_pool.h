#pragma once
// A small pool of plain threads that runs queued tasks in order of submission. The analytics
// wrappers of the launcher and the plug-in run their network requests here, so the GUI and worker
// threads never wait for them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace moxkit {

class ThreadPool {
public:
    static constexpr std::size_t kMaxThreads = 16;

    // Starts `threadCount` threads (at most kMaxThreads). Any thread.
    explicit ThreadPool(std::uint16_t threadCount);
    // Shuts down (see Shutdown). Must not run on one of the pool's own threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues `task` and wakes one idle thread. Returns false, dropping the task, once the pool
    // is shutting down. No I/O; any thread.
    bool Commit(std::function<void()> task);

    // Stops taking tasks, wakes every thread and joins them. A running task is finished, not
    // interrupted; each thread may run at most one more queued task before it ends; the rest are
    // dropped. Idempotent; blocks; any thread except the pool's own.
    void Shutdown();

    // Returns the number of threads started. Any thread.
    std::size_t threadCount() const { return m_workers.size(); }

private:
    void workerLoop();

    std::vector<std::thread> m_workers;
    std::queue<std::function<void()>> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::atomic<bool> m_running{true};
    std::mutex m_shutdownMutex;  // one Shutdown joins; a concurrent one waits for it
};

}  // namespace moxkit
