#pragma once
// Process-wide map from thread id to that thread's loop. It is never destroyed, so detached
// loop threads that are still unwinding at process exit can always reach it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "launcher/foundation/winsignal/thread_id.h"

namespace winSignal {

class EventLoop;

class EventLoopRegistry {
public:
    // Returns the registry. No I/O; any thread.
    static EventLoopRegistry& instance();

    // Returns the loop registered for `threadId`, or null. The pointer keeps the loop object
    // alive (not running). No I/O; any thread.
    std::shared_ptr<EventLoop> find(ThreadId threadId);

    // Registers `loop` for `threadId` unless that thread has one; returns whether it did.
    // Called by the loop thread only.
    bool add(ThreadId threadId, std::shared_ptr<EventLoop> loop);

    // Removes the entry of `threadId` if it is `loop`. Called by the loop thread only.
    void remove(ThreadId threadId, const EventLoop* loop);

    // Waits until no loop is registered or `timeout` passed; returns whether none is left. Lets
    // the program's wind-down wait for loop threads ending on their own (DeleteLater) before it
    // releases what they use. No I/O; any thread but a loop thread.
    bool waitUntilEmpty(std::chrono::milliseconds timeout);

private:
    EventLoopRegistry() = default;

    std::mutex m_mutex;
    std::condition_variable m_emptied;
    std::unordered_map<ThreadId, std::shared_ptr<EventLoop>> m_loops;
};

}  // namespace winSignal
