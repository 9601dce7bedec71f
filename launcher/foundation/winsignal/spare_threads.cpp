#include "launcher/foundation/winsignal/spare_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "launcher/foundation/winsignal/thread_id.h"

namespace winSignal {

namespace {

// One idle thread, on its own stack while it waits.
struct IdleSlot {
    std::condition_variable wake;
    std::function<void()> job;  // set by Run while the slot is listed
    std::thread::id thread;
};

struct Spares {
    std::mutex mutex;
    std::vector<IdleSlot*> idle;  // most recently parked last
    // Every spare thread that has not ended; a thread that ends on its own detaches itself.
    std::unordered_map<std::thread::id, std::thread> threads;
    bool closing = false;  // the process is exiting: idle threads end and are joined
};

// Never destroyed: threads still running a job may reach it while the process exits.
Spares& spares() {
    static Spares* instance = new Spares;
    return *instance;
}

// At exit the idle threads end and are joined, so no thread of ours idles while the process
// winds down (a thread sanitizer, for one, waits a second for threads still alive at exit).
void endIdleThreads() {
    Spares& s = spares();
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.closing = true;
        for (IdleSlot* slot : s.idle) {
            auto found = s.threads.find(slot->thread);
            if (found != s.threads.end()) {
                ending.push_back(std::move(found->second));
                s.threads.erase(found);
            }
            slot->wake.notify_one();
        }
    }
    for (std::thread& thread : ending)
        thread.join();
}

// Ends the calling spare thread's entry, unless endIdleThreads took it to join it. Under the lock.
void forgetSelf(Spares& s) {
    auto found = s.threads.find(std::this_thread::get_id());
    if (found == s.threads.end())
        return;
    found->second.detach();
    s.threads.erase(found);
}

void runJobs(std::function<void()> job) {
    Spares& s = spares();
    for (;;) {
        job();
        job = nullptr;  // what the job captured goes before the thread waits
        Implementation::ForgetCurrentThreadId();

        IdleSlot slot;
        slot.thread = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.closing || s.idle.size() >= SpareThreads::kMaxIdle) {
            forgetSelf(s);
            return;
        }
        s.idle.push_back(&slot);
        slot.wake.wait_for(lock, SpareThreads::kIdleLife,
                           [&] { return static_cast<bool>(slot.job) || s.closing; });
        if (!slot.job) {
            s.idle.erase(std::find(s.idle.begin(), s.idle.end(), &slot));
            forgetSelf(s);
            return;
        }
        job = std::move(slot.job);
    }
}

}  // namespace

void SpareThreads::Run(std::function<void()> job) {
    Spares& s = spares();
    static const bool registered = [] {
        std::atexit(&endIdleThreads);
        return true;
    }();
    (void)registered;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.idle.empty()) {
        IdleSlot* slot = s.idle.back();  // the warmest stack
        s.idle.pop_back();
        slot->job = std::move(job);
        slot->wake.notify_one();
        return;
    }
    // Listed before it can end: a new thread needs the lock to end.
    std::thread thread(runJobs, std::move(job));
    const std::thread::id id = thread.get_id();
    s.threads.emplace(id, std::move(thread));
}

std::size_t SpareThreads::IdleCount() {
    Spares& s = spares();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.idle.size();
}

}  // namespace winSignal
