#pragma once
// Process-wide thread ids of our own: small, stable for a thread's life (a spare thread's life
// is one job, see SpareThreads), never reused, and never 0 (0 means "no thread"), so loops,
// objects and handler records can name threads.
#include <cstdint>

namespace winSignal {

using ThreadId = std::uint32_t;

// Returns the calling thread's id (assigned on first use). No I/O; any thread.
ThreadId CurrentThreadId();

namespace Implementation {
// Makes the calling thread take a new id on its next CurrentThreadId, as a new thread would.
// For SpareThreads between two jobs only.
void ForgetCurrentThreadId();
}  // namespace Implementation

}  // namespace winSignal
