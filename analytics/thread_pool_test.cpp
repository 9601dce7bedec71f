/*
 * Checks the pool's ordering with one thread, concurrency with two, the thread cap, refusal after
 * shutdown, and shutdown with running and queued tasks, using promises and futures with ten-second
 * timeouts so a hang fails instead of blocking.
 */
#include "analytics/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace moxkit {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, OneThreadRunsTasksInSubmissionOrder) {
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;
    {
        // Scoped so the pool is destroyed, joining its thread, before order is read below.
        ThreadPool pool(1);
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(pool.Commit([&, i] {
                std::lock_guard lock(mutex);
                order.push_back(i);
                if (i == 49)
                    done.set_value();
            }));
        }
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, TwoThreadsRunTasksSideBySide) {
    // Each task waits for the other: only two threads at once get both through.
    ThreadPool pool(2);
    std::promise<void> first, second;
    // Shared futures let each task wait on the other's arrival while the test also waits on both.
    auto firstArrived = first.get_future().share();
    auto secondArrived = second.get_future().share();
    std::atomic<int> met{0};
    pool.Commit([&] {
        first.set_value();
        if (secondArrived.wait_for(10s) == std::future_status::ready)
            ++met;
    });
    pool.Commit([&] {
        second.set_value();
        if (firstArrived.wait_for(10s) == std::future_status::ready)
            ++met;
    });
    ASSERT_EQ(firstArrived.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(secondArrived.wait_for(10s), std::future_status::ready);
    pool.Shutdown();
    // Shutdown joins both threads first, so both increments are visible here.
    EXPECT_EQ(met, 2);
}

TEST(ThreadPool, ThreadCountIsCappedAtSixteen) {
    struct Case {
        std::uint16_t asked;
        std::size_t started;
    } cases[] = {{0, 0}, {2, 2}, {16, 16}, {40, 16}, {65535, 16}};
    for (const auto& c : cases) {
        ThreadPool pool(c.asked);
        EXPECT_EQ(pool.threadCount(), c.started) << c.asked;
    }
}

TEST(ThreadPool, CommitAfterShutdownIsRefusedAndDropped) {
    ThreadPool pool(2);
    pool.Shutdown();
    std::atomic<bool> ran{false};
    EXPECT_FALSE(pool.Commit([&] { ran = true; }));
    // A second Shutdown returns without blocking: the threads are already joined and no longer
    // joinable.
    pool.Shutdown();  // again: nothing left to join
    EXPECT_FALSE(ran);
}

TEST(ThreadPool, ShutdownWaitsForTheRunningTaskAndDropsMostOfTheQueue) {
    ThreadPool pool(1);
    std::promise<void> started;
    std::promise<void> release;
    auto releaseFuture = release.get_future();
    std::atomic<bool> firstFinished{false};
    std::atomic<int> laterRan{0};
    pool.Commit([&] {
        started.set_value();
        releaseFuture.wait();
        // The pause after release keeps the task running after Shutdown has begun, so Shutdown
        // must wait for it.
        std::this_thread::sleep_for(50ms);
        firstFinished = true;
    });
    started.get_future().wait();
    // Queued while the only thread is busy; most of these should be dropped at shutdown.
    for (int i = 0; i < 20; ++i)
        pool.Commit([&] { ++laterRan; });

    auto shutdown = std::async(std::launch::async, [&] { pool.Shutdown(); });
    EXPECT_EQ(shutdown.wait_for(100ms), std::future_status::timeout);  // the running task holds it
    release.set_value();
    ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(firstFinished);
    EXPECT_LE(laterRan, 1);  // a thread runs at most one more queued task once stopped
}

TEST(ThreadPool, ShutdownRightAfterStartNeverHangs) {
    // Threads still starting, waiting or just done: the wake-up must reach each of them.
    for (int round = 0; round < 300; ++round) {
        auto pool = std::make_unique<ThreadPool>(2);
        // Odd rounds leave a task queued, so shutdown also races with a pending task.
        if (round % 2)
            pool->Commit([] {});
        auto shutdown = std::async(std::launch::async, [&] { pool->Shutdown(); });
        ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready) << "round " << round;
    }
}

TEST(ThreadPool, CommitsFromManyThreadsDuringShutdownEitherRunOrAreRefused) {
    auto pool = std::make_unique<ThreadPool>(2);
    std::atomic<int> accepted{0}, ran{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Commit returns true only for tasks queued before shutdown cleared the running
                // flag.
                if (pool->Commit([&] { ++ran; }))
                    ++accepted;
            }
        });
    }
    std::this_thread::sleep_for(1ms);
    pool->Shutdown();
    for (auto& producer : producers)
        producer.join();
    pool.reset();  // queued, never run tasks are dropped with the pool
    // Accepted tasks may be dropped but a refused one never runs, so ran cannot exceed accepted.
    EXPECT_LE(ran, accepted);
}

}  // namespace
}  // namespace moxkit
