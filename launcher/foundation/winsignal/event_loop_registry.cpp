/*
 * Implements the registry as one mutex-guarded map: loops add and remove themselves on their own
 * thread, any thread may look one up, and removing the last entry wakes anyone waiting for an
 * empty map.
 */
#include "launcher/foundation/winsignal/event_loop_registry.h"

#include "launcher/foundation/winsignal/event_loop.h"

namespace winSignal {

EventLoopRegistry& EventLoopRegistry::instance() {
    static EventLoopRegistry* registry = new EventLoopRegistry();  // deliberately never freed
    return *registry;
}

std::shared_ptr<EventLoop> EventLoopRegistry::find(ThreadId threadId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_loops.find(threadId);
    return it == m_loops.end() ? nullptr : it->second;
}

bool EventLoopRegistry::add(ThreadId threadId, std::shared_ptr<EventLoop> loop) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loops.emplace(threadId, std::move(loop)).second;
}

void EventLoopRegistry::remove(ThreadId threadId, const EventLoop* loop) {
    std::shared_ptr<EventLoop> removed;  // released after the lock, the loop may die with it
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_loops.find(threadId);
    // The entry is erased only if it is this very loop, so a late remove cannot drop a different
    // loop now registered under the same thread id.
    if (it != m_loops.end() && it->second.get() == loop) {
        removed = std::move(it->second);
        m_loops.erase(it);
        if (m_loops.empty())
            m_emptied.notify_all();
    }
}

bool EventLoopRegistry::waitUntilEmpty(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked first, so the call returns true at once when the map is already
    // empty, and spurious wakeups are ignored.
    return m_emptied.wait_for(lock, timeout, [this] { return m_loops.empty(); });
}

}  // namespace winSignal
