/*
 * Emulates window handles, posted and sent messages, timers and a message loop on top of Qt
 * events. Each thread that registers a window or runs a loop gets its own ThreadQueue. g_windows
 * maps every fake HWND to its target and that queue, and g_mutex guards the map and all queues.
 * Posting appends to the owner's queue and schedules one drain event on a QueueWaker living on
 * that thread. The drain delivers sends before posts and calls targets with the lock released. A
 * send from another thread blocks on g_sendDone until the owner completes it; a send from the
 * owner thread calls the target directly.
 */
#include "installer/ui/message_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ui {
namespace {

// Shared by the blocked sender and the owner thread. result and done are written under g_mutex by
// CompleteSendLocked and read by the waiting sender.
struct PendingSend {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
};

// When the item cannot be delivered, deleter (if set) is given lParam so a heap payload does not
// leak.
struct Posted {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    PayloadDeleter deleter = nullptr;
    std::function<void()> task;  // set for tasks instead of a message
};

class ThreadQueue;

// Guards g_windows, the lists and flags of every ThreadQueue, and the fields of PendingSend.
std::mutex g_mutex;

// Lives on the queue's thread; a posted event makes that thread drain the queue.
class QueueWaker : public QObject {
public:
    explicit QueueWaker(ThreadQueue* queue) : m_queue(queue) {}
    static QEvent::Type DrainType() {
        // Registered once per process, on first use.
        static const int type = QEvent::registerEventType();
        return static_cast<QEvent::Type>(type);
    }
    bool event(QEvent* e) override;

private:
    ThreadQueue* m_queue;
};

class ThreadQueue {
public:
    // Qt delivers a QObject's events on the thread that created it, so the waker, and with it the
    // drain, belongs to the thread that builds this queue.
    ThreadQueue() : m_waker(std::make_unique<QueueWaker>(this)) {}
    // Stopping on destruction releases blocked senders with 0 and frees undelivered payloads.
    ~ThreadQueue() { Stop(); }

    // Caller holds g_mutex.
    void ScheduleDrainLocked() {
        // At most one drain event is in flight. Drain clears the flag under the lock only when
        // both lists are empty. A post that races with the end of a drain is therefore either seen
        // by that loop or schedules a new event.
        if (m_drainScheduled) {
            return;
        }
        m_drainScheduled = true;
        QCoreApplication::postEvent(m_waker.get(), new QEvent(QueueWaker::DrainType()));
    }

    void Drain();
    void Stop();

    std::deque<Posted> posted;
    std::deque<std::shared_ptr<PendingSend>> sends;
    // Set by Stop and cleared by RegisterWindowHandle and RunMessageLoop. While it is set,
    // Enqueue, SendMessageW and SetTimer refuse.
    bool stopped = false;
    bool quitPending = false;
    int quitCode = 0;
    // The innermost running loop of this thread, which PostQuitMessage exits.
    QEventLoop* loop = nullptr;

private:
    friend class QueueWaker;
    std::unique_ptr<QueueWaker> m_waker;
    bool m_drainScheduled = false;
};

struct Entry {
    MessageTarget* target = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    std::map<UINT_PTR, QPointer<QTimer>> timers;  // touched on the owner thread only
};

std::condition_variable g_sendDone;
std::unordered_map<HWND, Entry> g_windows;
// Each registration takes the next value, stepping by 4, so handles are nonzero and none is handed
// out twice until the counter wraps.
HWND g_nextHandle = 0x10000;

std::shared_ptr<ThreadQueue>& CurrentQueueSlot() {
    // Per thread. The queue lives on while the thread or any Entry still holds it.
    thread_local std::shared_ptr<ThreadQueue> queue;
    return queue;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    auto& slot = CurrentQueueSlot();
    if (!slot) {
        slot = std::make_shared<ThreadQueue>();
    }
    return slot;
}

// Caller holds g_mutex.
void CompleteSendLocked(PendingSend& send, LRESULT result) {
    send.result = result;
    send.done = true;
    // notify_all, because every sender waits on this one variable and checks only its own done
    // flag.
    g_sendDone.notify_all();
}

void FreePayloads(std::vector<Posted>& dropped) {
    for (auto& p : dropped) {
        if (p.deleter) {
            p.deleter(p.lParam);
        }
    }
}

bool QueueWaker::event(QEvent* e) {
    bool drain = false;
    {
        // The wake-up event was made and posted under this lock on the posting thread; taking it
        // orders that hand-over for the thread checker, which cannot see Qt's own queue lock.
        std::lock_guard<std::mutex> lock(g_mutex);
        drain = e->type() == DrainType();
    }
    if (!drain) {
        // Events other than the drain type get QObject's default handling.
        return QObject::event(e);
    }
    m_queue->Drain();
    return true;
}

// Takes one item per pass under the lock and handles it unlocked, so a handler may post, send or
// unregister. A send to a vanished window completes with 0 at once. A post to a vanished window is
// dropped: its task is not run and its payload is freed.
void ThreadQueue::Drain() {
    for (;;) {
        std::shared_ptr<PendingSend> send;
        Posted post;
        bool havePost = false;
        MessageTarget* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (!sends.empty()) {
                send = sends.front();
                sends.pop_front();
            } else if (!posted.empty()) {
                post = std::move(posted.front());
                posted.pop_front();
                havePost = true;
            } else {
                m_drainScheduled = false;
                return;
            }
            const HWND hwnd = send ? send->hwnd : post.hwnd;
            auto it = g_windows.find(hwnd);
            if (it != g_windows.end()) {
                target = it->second.target;
            }
            if (send && !target) {
                CompleteSendLocked(*send, 0);
                continue;
            }
        }
        // Sent messages go before posted ones, as senders are blocked.
        if (send) {
            const LRESULT result = target->DispatchWindowMessage(send->msg, send->wParam, send->lParam);
            std::lock_guard<std::mutex> lock(g_mutex);
            CompleteSendLocked(*send, result);
            continue;
        }
        if (havePost) {
            if (post.task) {
                if (target) {
                    post.task();
                }
            } else if (target) {
                target->DispatchWindowMessage(post.msg, post.wParam, post.lParam);
            } else if (post.deleter) {
                post.deleter(post.lParam);
            }
        }
    }
}

// Releases all blocked senders with 0 and collects the posts under the lock, then frees their
// payloads after unlocking, so a deleter may itself take g_mutex.
void ThreadQueue::Stop() {
    std::vector<Posted> dropped;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        stopped = true;
        for (auto& s : sends) {
            CompleteSendLocked(*s, 0);
        }
        sends.clear();
        for (auto& p : posted) {
            dropped.push_back(std::move(p));
        }
        posted.clear();
    }
    FreePayloads(dropped);
}

}  // namespace

// Binds the window to the calling thread's queue, so that thread must run or drain the loop for it
// to receive messages. Registering also reopens a stopped queue.
HWND RegisterWindowHandle(MessageTarget* target) {
    auto queue = CurrentQueue();
    std::lock_guard<std::mutex> lock(g_mutex);
    queue->stopped = false;
    const HWND hwnd = g_nextHandle;
    g_nextHandle += 4;
    Entry entry;
    entry.target = target;
    entry.queue = std::move(queue);
    g_windows.emplace(hwnd, std::move(entry));
    return hwnd;
}

// In one locked step this removes the window, completes its pending sends with 0 and pulls its
// posts. Timers and payloads are handled after unlocking. An unknown handle does nothing.
void UnregisterWindowHandle(HWND hwnd) {
    std::vector<Posted> dropped;
    std::map<UINT_PTR, QPointer<QTimer>> timers;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(hwnd);
        if (it == g_windows.end()) {
            return;
        }
        auto& queue = *it->second.queue;
        timers.swap(it->second.timers);
        for (auto s = queue.sends.begin(); s != queue.sends.end();) {
            if ((*s)->hwnd == hwnd) {
                CompleteSendLocked(**s, 0);
                s = queue.sends.erase(s);
            } else {
                ++s;
            }
        }
        for (auto p = queue.posted.begin(); p != queue.posted.end();) {
            if (p->hwnd == hwnd) {
                dropped.push_back(std::move(*p));
                p = queue.posted.erase(p);
            } else {
                ++p;
            }
        }
        g_windows.erase(it);
    }
    for (auto& [id, timer] : timers) {
        if (timer) {
            timer->stop();
            // deleteLater rather than delete, since this call may come from inside that timer's
            // own tick.
            timer->deleteLater();
        }
    }
    FreePayloads(dropped);
}

bool IsWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_windows.count(hwnd) != 0;
}

MessageTarget* FindWindowTarget(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second.target;
}

namespace {

// Refused when the window is unknown or its queue is stopped. The payload is then freed on the
// calling thread and false is returned.
bool Enqueue(Posted post) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(post.hwnd);
        if (it != g_windows.end() && !it->second.queue->stopped) {
            auto& queue = *it->second.queue;
            queue.posted.push_back(std::move(post));
            queue.ScheduleDrainLocked();
            return true;
        }
    }
    if (post.deleter) {
        post.deleter(post.lParam);
    }
    return false;
}

}  // namespace

bool PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter) {
    Posted post;
    post.hwnd = hwnd;
    post.msg = msg;
    post.wParam = wParam;
    post.lParam = lParam;
    post.deleter = deleter;
    return Enqueue(std::move(post));
}

// The task runs on the window's thread, and only if the window still exists when its turn comes.
bool PostTaskToWindowThread(HWND hwnd, std::function<void()> fn) {
    Posted post;
    post.hwnd = hwnd;
    post.task = std::move(fn);
    return Enqueue(std::move(post));
}

// An unknown window gives 0. A send on the owner thread skips the queue and runs at once, ahead of
// anything posted. A cross-thread send waits until the owner handles it, or until Stop or
// UnregisterWindowHandle completes it with 0.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto send = std::make_shared<PendingSend>();
    send->hwnd = hwnd;
    send->msg = msg;
    send->wParam = wParam;
    send->lParam = lParam;
    std::unique_lock<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) {
        return 0;
    }
    auto& queue = *it->second.queue;
    // The slot is read without creating a queue, so a thread that has none always takes the
    // cross-thread path.
    if (it->second.queue == CurrentQueueSlot()) {
        MessageTarget* target = it->second.target;
        lock.unlock();
        return target->DispatchWindowMessage(msg, wParam, lParam);
    }
    if (queue.stopped) {
        return 0;
    }
    queue.sends.push_back(send);
    queue.ScheduleDrainLocked();
    // The wait releases g_mutex while blocked and rechecks this send's own flag after each notify.
    g_sendDone.wait(lock, [&] { return send->done; });
    return send->result;
}

namespace {

// Owner thread.
UINT_PTR StartTimerHere(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    QPointer<QTimer> old;
    auto* timer = new QTimer();
    timer->setInterval(static_cast<int>(elapseMs));
    QObject::connect(timer, &QTimer::timeout, timer, [hwnd, id] {
        if (MessageTarget* target = FindWindowTarget(hwnd)) {
            target->DispatchWindowMessage(WM_TIMER, id, 0);
        }
    });
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(hwnd);
        if (it == g_windows.end()) {
            delete timer;
            return 0;
        }
        auto& slot = it->second.timers[id];
        old = slot;
        slot = timer;
    }
    if (old) {
        old->stop();
        old->deleteLater();
    }
    timer->start();
    return id;
}

}  // namespace

// From another thread, the start is posted as a task and id is returned before the timer exists. A
// stopped queue gives 0.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(hwnd);
        if (it == g_windows.end()) {
            return 0;
        }
        if (it->second.queue != CurrentQueueSlot()) {
            Posted post;
            post.hwnd = hwnd;
            post.task = [hwnd, id, elapseMs] { StartTimerHere(hwnd, id, elapseMs); };
            auto& queue = *it->second.queue;
            if (queue.stopped) {
                return 0;
            }
            queue.posted.push_back(std::move(post));
            queue.ScheduleDrainLocked();
            return id;
        }
    }
    return StartTimerHere(hwnd, id, elapseMs);
}

// Returns false for an unknown window or id, including a cross-thread SetTimer whose start task
// has not run yet.
bool KillTimer(HWND hwnd, UINT_PTR id) {
    QPointer<QTimer> timer;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(hwnd);
        if (it == g_windows.end()) {
            return false;
        }
        auto t = it->second.timers.find(id);
        if (t == it->second.timers.end()) {
            return false;
        }
        timer = t->second;
        it->second.timers.erase(t);
    }
    if (timer) {
        // The timer may be the one whose tick is running now: delete it once that returns.
        timer->stop();
        timer->deleteLater();
    }
    return true;
}

// Runs a QEventLoop for the calling thread's queue until PostQuitMessage. A quit requested before
// the call returns its code without looping. Loops nest: the outer one is saved and restored, so a
// quit ends only the innermost. On return the quit flag is cleared and the queue is stopped, which
// fails pending sends and frees pending posts.
int RunMessageLoop() {
    auto queue = CurrentQueue();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        queue->stopped = false;
    }
    int code = 0;
    if (queue->quitPending) {
        code = queue->quitCode;
    } else {
        QEventLoop loop;
        QEventLoop* outer = queue->loop;
        queue->loop = &loop;
        // Messages posted before the loop started are handled first.
        queue->Drain();
        // A handler run by that first drain may already have asked to quit, and exec would not see
        // that request.
        code = queue->quitPending ? queue->quitCode : loop.exec();
        queue->loop = outer;
    }
    queue->quitPending = false;
    queue->Stop();
    return code;
}

// Acts only on the calling thread's queue. With no loop running, the flag makes the next
// RunMessageLoop return exitCode at once.
void PostQuitMessage(int exitCode) {
    auto queue = CurrentQueue();
    queue->quitPending = true;
    queue->quitCode = exitCode;
    if (queue->loop) {
        queue->loop->exit(exitCode);
    }
}

}  // namespace ui
