/*
 * Checks that SpareThreads reuses OS threads across jobs while every job still gets a new
 * ThreadId, and that jobs started together each run on their own thread with no more than kMaxIdle
 * kept afterwards. The kernel thread id from gettid tells reused OS threads apart, since ThreadId
 * is renewed for each job.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <vector>

#include "launcher/foundation/winsignal/testing/winsignal_test_support.h"

namespace winSignal {
namespace {

using testing::Gate;
using testing::WaitUntil;

// gettid names the kernel thread, which stays the same when a spare thread takes a new job, unlike
// CurrentThreadId.
long OsThreadId() {
    return syscall(SYS_gettid);
}

TEST(SpareThreadsTest, EachLoopGetsAFreshIdOnAReusedThread) {
    std::set<ThreadId> ids;
    std::set<long> osThreads;
    ThreadId previous = 0;
    for (int i = 0; i < 40; ++i) {
        auto object = std::make_unique<EventLoopObject>();
        long osThread = 0;
        // Records which OS thread runs this loop so reuse can be counted across the 40 rounds.
        testing::RunOn(*object, [&] { osThread = OsThreadId(); });
        const ThreadId id = object->OwnerThreadId();
        ids.insert(id);
        osThreads.insert(osThread);
        object.reset();
        // Waits until the loop has left the registry, meaning its job on the spare thread has
        // ended.
        ASSERT_TRUE(WaitUntil([&] { return !EventLoopRegistry::instance().find(id); }));
        // Nothing addressed to an ended loop reaches the loop that runs on its thread next.
        if (previous != 0)
            EXPECT_FALSE(EventLoopRegistry::instance().find(previous));
        previous = id;
        // Waiting for an idle spare before the next round lets the next EventLoopObject take that
        // thread instead of starting one.
        ASSERT_TRUE(WaitUntil([] { return SpareThreads::IdleCount() > 0; }));
    }
    EXPECT_EQ(ids.size(), 40u);
    // With 40 loops run one after another, 40 distinct ids but fewer than 10 OS threads shows that
    // fresh ids ride on reused threads.
    EXPECT_LT(osThreads.size(), 10u) << "loop threads are not reused";
}

TEST(SpareThreadsTest, JobsRunAtOnceOnThreadsOfTheirOwnAndFewAreKept) {
    const int busyBefore = testing::BusyThreadCount();
    // With kMaxIdle = 16 this is 24 jobs, so 8 threads must end rather than park once the gate
    // opens.
    const int jobs = static_cast<int>(SpareThreads::kMaxIdle) + 8;
    Gate release;
    std::atomic<int> started{0};
    std::mutex mutex;
    std::set<ThreadId> ids;
    for (int i = 0; i < jobs; ++i) {
        SpareThreads::Run([&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ids.insert(CurrentThreadId());
            }
            ++started;
            // Every job blocks here, so all 24 can have started only if each got a thread of its
            // own.
            release.Wait();
        });
    }
    // Every job runs while all others still block: none waits for a thread.
    ASSERT_TRUE(WaitUntil([&] { return started == jobs; }));
    EXPECT_EQ(ids.size(), static_cast<size_t>(jobs));
    release.Open();
    // After release all 24 jobs finish; 16 threads park and the others find the idle list full and
    // end.
    ASSERT_TRUE(WaitUntil([&] { return SpareThreads::IdleCount() == SpareThreads::kMaxIdle; }));
    // The ones beyond the cap end instead of waiting.
    EXPECT_TRUE(WaitUntil(
        [&] { return testing::ThreadCount() <= busyBefore + static_cast<int>(SpareThreads::kMaxIdle); }));
}

}  // namespace
}  // namespace winSignal
