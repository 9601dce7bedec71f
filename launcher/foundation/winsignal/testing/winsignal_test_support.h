#pragma once
// Helpers shared by the winSignal tests.
#include <dirent.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "launcher/foundation/winsignal/winsignal.h"
#include "zu/testing/deadline.h"

namespace winSignal::testing {

// A one-way door: calls that Wait() block until Open().
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Polls `condition` until it holds or `limit` passes; returns its last value.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = zu::testing::kLongWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Returns the loop of `object`'s owner thread, or null.
inline std::shared_ptr<EventLoop> LoopOf(const Object& object) {
    return EventLoopRegistry::instance().find(object.OwnerThreadId());
}

// Runs `f` on the loop thread of `object` and returns when it has run.
template <class F>
void RunOn(Object& object, F&& f) {
    object.InvokeMethod(std::forward<F>(f), BlockingQueuedConnection);
}

// Returns the number of threads of this process.
inline int ThreadCount() {
    // Sanitizer runtimes start a helper thread with the first thread created; have it running
    // before anyone takes a baseline.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        closedir(dir);
    }
    return count;
}

// Returns the number of threads of this process that are not spare threads waiting for a job.
inline int BusyThreadCount() {
    return ThreadCount() - static_cast<int>(SpareThreads::IdleCount());
}

}  // namespace winSignal::testing
