#include "launcher/foundation/winsignal/event_loop.h"

#include <algorithm>

namespace winSignal {

namespace {

// What a sender waits on: set once, when its call has run or has been destroyed unrun.
class SendCompletion {
public:
    void Finish(bool ran) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_done)
            return;
        m_done = true;
        m_ran = ran;
        m_cv.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_done; });
        return m_ran;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_ran = false;
};

// Rides inside the queued call; when the call is dropped unrun its last copy releases the sender.
struct DropReleasesSender {
    explicit DropReleasesSender(std::shared_ptr<SendCompletion> c) : completion(std::move(c)) {}
    DropReleasesSender(const DropReleasesSender&) = delete;
    DropReleasesSender& operator=(const DropReleasesSender&) = delete;
    ~DropReleasesSender() { completion->Finish(false); }
    std::shared_ptr<SendCompletion> completion;
};

}  // namespace

EventLoop::EventLoop(ThreadId threadId) : m_threadId(threadId) {}

EventLoop::~EventLoop() = default;

std::shared_ptr<EventLoop> EventLoop::CreateForCurrentThread() {
    const ThreadId self = CurrentThreadId();
    auto loop = std::make_shared<EventLoop>(self);
    if (!EventLoopRegistry::instance().add(self, loop))
        return nullptr;
    return loop;
}

bool EventLoop::PostCall(std::function<void()> call) {
    if (!call)
        return false;
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended)
            return false;
        wasEmpty = m_posted.empty();
        m_posted.push_back(std::move(call));
    }
    // A loop that waits always has an empty queue, so only the first call needs to wake it.
    // Woken after the unlock, so it does not wake only to wait for the lock (the caller keeps
    // this loop alive).
    if (wasEmpty)
        m_wake.notify_one();
    return true;
}

bool EventLoop::SendCall(std::function<void()> call) {
    if (!call)
        return false;
    if (CurrentThreadId() == m_threadId) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_quitting || m_ended)
            return false;
        m_posted.push_back(std::move(call));
        RunQueuedNow(lock);
        return true;
    }
    auto completion = std::make_shared<SendCompletion>();
    auto dropGuard = std::make_shared<DropReleasesSender>(completion);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quitting || m_ended)
            return false;
        const bool wasEmpty = m_posted.empty();
        m_posted.push_back([call = std::move(call), dropGuard]() {
            call();
            dropGuard->completion->Finish(true);
        });
        if (wasEmpty)
            m_wake.notify_one();
    }
    dropGuard.reset();
    return completion->Wait();
}

std::function<void()> EventLoop::KillTimer(unsigned long long id) {
    return [weakLoop = weak_from_this(), id]() {
        std::shared_ptr<EventLoop> loop = weakLoop.lock();
        // The timer maps belong to the loop thread; a kill run anywhere else must not touch them.
        if (!loop || CurrentThreadId() != loop->m_threadId)
            return;
        loop->m_repeatTimers.erase(id);
    };
}

unsigned long long EventLoop::AddSingleShot(int ms, std::function<void()> callback) {
    const auto id = static_cast<unsigned long long>(m_timerCounter.fetch_add(1));
    m_singleShotTimers.emplace(id, std::move(callback));
    m_timerQueue.push({Clock::now() + std::chrono::milliseconds(ms), id});
    return id;
}

unsigned long long EventLoop::AddRepeat(int ms, std::function<void()> callback) {
    const auto id = static_cast<unsigned long long>(m_timerCounter.fetch_add(1));
    const Clock::duration period = std::chrono::milliseconds(std::max(ms, 1));
    m_repeatTimers.emplace(id,
                           RepeatTimer{period, std::make_shared<std::function<void()>>(std::move(callback))});
    m_timerQueue.push({Clock::now() + period, id});
    return id;
}

void EventLoop::FireTimer(const TimerDue& entry) {
    auto single = m_singleShotTimers.find(entry.id);
    if (single != m_singleShotTimers.end()) {
        // Erased before the call, so the callback may start timers or end the loop freely.
        std::function<void()> callback = std::move(single->second);
        m_singleShotTimers.erase(single);
        callback();
        return;
    }
    auto repeat = m_repeatTimers.find(entry.id);
    if (repeat == m_repeatTimers.end())
        return;
    // A late tick is not made up for: the next one is a full period away, as with system timers.
    const Clock::time_point now = Clock::now();
    Clock::time_point next = entry.due + repeat->second.period;
    if (next <= now)
        next = now + repeat->second.period;
    m_timerQueue.push({next, entry.id});
    std::shared_ptr<std::function<void()>> callback = repeat->second.callback;
    (*callback)();
}

void EventLoop::RunQueuedNow(std::unique_lock<std::mutex>& lock) {
    std::deque<std::function<void()>> batch;
    batch.swap(m_posted);
    lock.unlock();
    while (!batch.empty()) {
        std::function<void()> call = std::move(batch.front());
        batch.pop_front();
        call();
    }
}

void EventLoop::Exec() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_quitting)
            break;
        if (!m_posted.empty()) {
            RunQueuedNow(lock);
            lock.lock();
            continue;
        }
        // Killed timers leave their queue entries behind; skip them here.
        while (!m_timerQueue.empty()) {
            const unsigned long long id = m_timerQueue.top().id;
            if (m_singleShotTimers.count(id) || m_repeatTimers.count(id))
                break;
            m_timerQueue.pop();
        }
        if (m_timerQueue.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const TimerDue next = m_timerQueue.top();
        if (next.due <= Clock::now()) {
            m_timerQueue.pop();
            lock.unlock();
            FireTimer(next);
            lock.lock();
            continue;
        }
        m_wake.wait_until(lock, next.due);
    }
    m_ended = true;
    std::deque<std::function<void()>> unrun;
    unrun.swap(m_posted);
    lock.unlock();

    EventLoopRegistry::instance().remove(m_threadId, this);
    m_singleShotTimers.clear();
    m_repeatTimers.clear();
    m_timerQueue = {};
    unrun.clear();  // destroyed here, on the loop thread; waiting senders are released
}

void EventLoop::Quit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quitting = true;
    m_wake.notify_one();
}

bool EventLoop::IsQuitting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_quitting || m_ended;
}

}  // namespace winSignal
