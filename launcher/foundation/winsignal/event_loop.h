#pragma once
// One loop per worker thread: a queue of posted calls, run in order outside the queue lock,
// and single-shot and repeating timers that fire only when no posted call waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "launcher/foundation/winsignal/event_loop_registry.h"
#include "launcher/foundation/winsignal/thread_id.h"

namespace winSignal {

class EventLoop : public std::enable_shared_from_this<EventLoop> {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned long long kFirstTimerId = 1024;

    // Use CreateForCurrentThread; public only for make_shared.
    explicit EventLoop(ThreadId threadId);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Returns a new loop registered for the calling thread, or null when the thread already
    // has one. No I/O; the future loop thread only.
    static std::shared_ptr<EventLoop> CreateForCurrentThread();

    // Returns the id of the thread this loop runs on. Any thread.
    ThreadId GetThreadId() const { return m_threadId; }

    // Queues `call` to run on the loop thread after the calls already queued; does not wait.
    // Returns whether it was queued: false for an empty call or an ended loop (the call is
    // destroyed here). A quitting loop still queues calls and destroys them unrun on its thread.
    // Any thread.
    bool PostCall(std::function<void()> call);

    // Queues `call` and waits until the loop thread has run it; from the loop thread itself it
    // runs the queue at once. Returns false, without waiting, when the call can no longer run
    // (loop quitting or ended, empty call). Any thread.
    bool SendCall(std::function<void()> call);

    // Runs `f` once on the calling thread's loop after `ms` milliseconds; 0 means at the next
    // turn, after the calls queued so far. Does nothing without a loop. Any thread.
    template <class F>
    static void SetSingleShotTimer(int ms, F&& f);

    // Returns the id of a new periodic timer that calls `f` every `ms` milliseconds on this loop
    // thread, or 0 when the loop no longer runs. From another thread it waits for the loop
    // thread; on the loop thread it adds the timer in place. Any thread.
    template <class F>
    unsigned long long SetRepeatTimer(int ms, F&& f);

    // Returns a call that, run on this loop thread (PostCall it), stops periodic timer `id`.
    // Unknown ids are ignored. Any thread.
    std::function<void()> KillTimer(unsigned long long id);

    // Loop thread: runs posted calls and timers until Quit has run, then unregisters the loop
    // and destroys, unrun, the calls still queued.
    void Exec();

    // Loop thread: makes Exec return once the current batch of calls has run. Calls queued
    // from now on are never run; senders stop waiting.
    void Quit();

private:
    struct TimerDue {
        Clock::time_point due;
        unsigned long long id;
        bool operator>(const TimerDue& other) const { return due > other.due; }
    };
    struct RepeatTimer {
        Clock::duration period;
        std::shared_ptr<std::function<void()>> callback;
    };

    bool IsQuitting();

    // Loop-thread helpers.
    unsigned long long AddSingleShot(int ms, std::function<void()> callback);
    unsigned long long AddRepeat(int ms, std::function<void()> callback);
    void FireTimer(const TimerDue& entry);
    void RunQueuedNow(std::unique_lock<std::mutex>& lock);

    const ThreadId m_threadId;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_posted;  // guarded by m_mutex
    bool m_quitting = false;                     // guarded by m_mutex
    bool m_ended = false;                        // guarded by m_mutex

    // Touched only on the loop thread.
    std::unordered_map<unsigned long long, std::function<void()>> m_singleShotTimers;
    std::unordered_map<unsigned long long, RepeatTimer> m_repeatTimers;
    std::priority_queue<TimerDue, std::vector<TimerDue>, std::greater<TimerDue>> m_timerQueue;
    std::atomic<long long> m_timerCounter{static_cast<long long>(kFirstTimerId)};
};

template <class F>
void EventLoop::SetSingleShotTimer(int ms, F&& f) {
    std::shared_ptr<EventLoop> loop = EventLoopRegistry::instance().find(CurrentThreadId());
    if (!loop)
        return;
    EventLoop* target = loop.get();
    loop->PostCall([target, ms, callback = std::function<void()>(std::forward<F>(f))]() mutable {
        if (ms <= 0) {
            callback();
            return;
        }
        target->AddSingleShot(ms, std::move(callback));
    });
}

template <class F>
unsigned long long EventLoop::SetRepeatTimer(int ms, F&& f) {
    std::function<void()> callback(std::forward<F>(f));
    if (CurrentThreadId() == m_threadId) {
        // Added in place: a send would first run every queued call inside the caller's frame,
        // and one of them may delete the very object that is starting its timer.
        if (IsQuitting())
            return 0;
        return AddRepeat(ms, std::move(callback));
    }
    // The id is taken inside the call on the loop thread, so concurrent callers never share one.
    unsigned long long id = 0;
    SendCall([this, ms, &id, &callback] { id = AddRepeat(ms, std::move(callback)); });
    return id;
}

}  // namespace winSignal
