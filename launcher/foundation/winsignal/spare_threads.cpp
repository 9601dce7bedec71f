#include "launcher/foundation/winsignal/spare_threads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/foundation/winsignal/thread_id.h"

namespace winSignal {

namespace {

// One idle thread, on its own stack while it waits.
struct IdleSlot {
    std::condition_variable wake;
    std::function<void()> job;  // set by Run while the slot is listed
};

struct Spares {
    std::mutex mutex;
    std::vector<IdleSlot*> idle;  // most recently parked last
};

// Never destroyed: idle threads may still wait on it while the process exits.
Spares& spares() {
    static Spares* instance = new Spares;
    return *instance;
}

void runJobs(std::function<void()> job) {
    Spares& s = spares();
    for (;;) {
        job();
        job = nullptr;  // what the job captured goes before the thread waits
        Implementation::ForgetCurrentThreadId();

        IdleSlot slot;
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.idle.size() >= SpareThreads::kMaxIdle)
            return;
        s.idle.push_back(&slot);
        slot.wake.wait_for(lock, SpareThreads::kIdleLife, [&] { return static_cast<bool>(slot.job); });
        if (!slot.job) {
            s.idle.erase(std::find(s.idle.begin(), s.idle.end(), &slot));
            return;
        }
        job = std::move(slot.job);
    }
}

}  // namespace

void SpareThreads::Run(std::function<void()> job) {
    Spares& s = spares();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.idle.empty()) {
            IdleSlot* slot = s.idle.back();  // the warmest stack
            s.idle.pop_back();
            slot->job = std::move(job);
            slot->wake.notify_one();
            return;
        }
    }
    std::thread(runJobs, std::move(job)).detach();
}

std::size_t SpareThreads::IdleCount() {
    Spares& s = spares();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.idle.size();
}

}  // namespace winSignal
