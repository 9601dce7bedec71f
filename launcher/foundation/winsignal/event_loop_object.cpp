#include "launcher/foundation/winsignal/event_loop_object.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "launcher/foundation/winsignal/event_loop.h"
#include "launcher/foundation/winsignal/spare_threads.h"

namespace winSignal {

namespace {
std::atomic<void (*)()> g_loopThreadStartHook{nullptr};
}

namespace Implementation {
void SetLoopThreadStartHook(void (*hook)()) {
    g_loopThreadStartHook.store(hook);
}
}  // namespace Implementation

// Shared by the constructor and the loop thread, so a thread that fails to start can still
// report it to a constructor that is waiting.
struct EventLoopObject::LoopThreadRecord {
    enum class Start { Pending, Running, Failed };
    std::mutex mutex;
    std::condition_variable changed;
    Start start = Start::Pending;
    std::atomic<ThreadId> threadId{0};

    void Publish(Start state) {
        std::lock_guard<std::mutex> lock(mutex);
        start = state;
        changed.notify_all();
    }
};

EventLoopObject::EventLoopObject() : m_record(std::make_shared<LoopThreadRecord>()) {
    // The loop may end on its own thread (DeleteLater), which then cannot be joined: the thread
    // is detached, and kept for a while for the next loop.
    SpareThreads::Run([record = m_record]() mutable {
        std::shared_ptr<EventLoop> loop;
        try {
            record->threadId.store(CurrentThreadId());
            if (auto hook = g_loopThreadStartHook.load())
                hook();
            loop = EventLoop::CreateForCurrentThread();
        } catch (...) {
            loop.reset();
        }
        if (!loop) {
            record->Publish(LoopThreadRecord::Start::Failed);
            return;
        }
        record->Publish(LoopThreadRecord::Start::Running);
        record.reset();
        loop->Exec();
    });

    std::unique_lock<std::mutex> lock(m_record->mutex);
    m_record->changed.wait(lock, [this] { return m_record->start != LoopThreadRecord::Start::Pending; });
    if (m_record->start == LoopThreadRecord::Start::Failed) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "event loop thread failed to start");
    }
    SetOwnerThreadId(m_record->threadId.load());
}

EventLoopObject::~EventLoopObject() {
    // The derived parts are gone: signals still queued for them must not run as the loop drains.
    RetireLifeToken();
    if (std::shared_ptr<EventLoop> loop = EventLoopRegistry::instance().find(OwnerThreadId())) {
        EventLoop* target = loop.get();
        loop->SendCall([target] { target->Quit(); });
    }
}

}  // namespace winSignal
