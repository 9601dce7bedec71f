#pragma once
// Threads for jobs that each need a thread of their own (loop threads, request threads), kept
// for a while after their job so the next job skips the cost of starting a thread.
#include <chrono>
#include <cstddef>
#include <functional>

namespace winSignal {

class SpareThreads {
public:
    // Idle threads kept at most; a thread whose job ends when this many wait, ends.
    static constexpr std::size_t kMaxIdle = 16;
    // How long an idle thread waits for a job before it ends.
    static constexpr std::chrono::seconds kIdleLife{5};

    // Runs `job` on a thread that runs nothing else meanwhile: an idle one or a new detached
    // one. The job gets a thread id of its own (CurrentThreadId), as on a new thread, so
    // nothing addressed to an earlier job's thread reaches it. Throws std::system_error when
    // no thread can be started. Any thread.
    static void Run(std::function<void()> job);

    // Returns how many threads wait for a job. Any thread.
    static std::size_t IdleCount();
};

}  // namespace winSignal
