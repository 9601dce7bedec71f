#include "analytics/thread_pool.h"

namespace moxkit {

ThreadPool::ThreadPool(std::uint16_t threadCount) {
    while (m_workers.size() < kMaxThreads && threadCount != 0) {
        m_workers.emplace_back([this] { workerLoop(); });
        --threadCount;
    }
}

ThreadPool::~ThreadPool() {
    Shutdown();
}

bool ThreadPool::Commit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        // Checked under the mutex: a task accepted here is seen by the shutdown's wake-up.
        if (!m_running)
            return false;
        m_tasks.push(std::move(task));
    }
    m_wakeUp.notify_one();
    return true;
}

void ThreadPool::Shutdown() {
    std::lock_guard shutdownLock(m_shutdownMutex);
    {
        // Cleared under the mutex, so a thread between its check and its wait cannot miss the
        // wake-up and sleep forever.
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
    m_wakeUp.notify_all();
    for (auto& worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
}

void ThreadPool::workerLoop() {
    while (m_running) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wakeUp.wait(lock, [this] { return !m_running || !m_tasks.empty(); });
            if (!m_running && m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop();
        }
        task();
    }
}

}  // namespace moxkit
