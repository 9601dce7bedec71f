/*
 * Tests the loop machinery end to end: EventLoopObject starts a loop thread, LoopOf gives its
 * EventLoop, and RunOn runs code on that thread. A Gate holds the loop busy so that several calls
 * pile up in its queue. A mutex-guarded Journal records names in the order the loop runs them, and
 * the tests compare that order against the expected one. Other tests cover timer ids and firing,
 * destruction and quitting, a thread that fails to start, threads left behind after many cycles,
 * and process exit while loops still run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/foundation/winsignal/testing/winsignal_test_support.h"
#include "launcher/foundation/winsignal/winsignal.h"
#include "zu/testing/deadline.h"

namespace winSignal {
namespace {

using testing::Gate;
using testing::LoopOf;
using testing::RunOn;
using testing::WaitUntil;
using namespace std::chrono_literals;

// Records names in the order the loop thread runs them.
class Journal {
public:
    void Add(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(name);
    }
    // Returns a copy, so a test can compare the entries while the loop thread keeps adding to the
    // journal.
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// Non-zero matters because several tests below use 0 as the "not run yet" value of a ThreadId
// atomic.
TEST(ThreadIdTest, IdsAreNonZeroStableAndDistinctPerThread) {
    const ThreadId mine = CurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(CurrentThreadId(), mine);
    ThreadId other = 0;
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST(EventLoopTest, NewLoopObjectRunsPostedCallAtOnceOnItsOwnThread) {
    EventLoopObject object;
    EXPECT_NE(object.OwnerThreadId(), CurrentThreadId());
    std::shared_ptr<EventLoop> loop = LoopOf(object);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->GetThreadId(), object.OwnerThreadId());

    std::atomic<ThreadId> ranOn{0};
    EXPECT_TRUE(loop->PostCall([&] { ranOn = CurrentThreadId(); }));
    ASSERT_TRUE(WaitUntil([&] { return ranOn != 0; }));
    EXPECT_EQ(ranOn, object.OwnerThreadId());
}

TEST(EventLoopTest, PostedCallsRunInOrderAndLaterPostsQueueBehind) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    Journal journal;
    Gate gate;
    loop->PostCall([&] { gate.Wait(); });  // hold the loop so the three are queued together
    loop->PostCall([&] {
        journal.Add("a");
        // This post happens while "a" runs, after "b" and "c" were already queued, so it lands
        // behind them.
        loop->PostCall([&] { journal.Add("posted by a"); });
    });
    loop->PostCall([&] { journal.Add("b"); });
    loop->PostCall([&] { journal.Add("c"); });
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return journal.Entries().size() == 4; }));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"a", "b", "c", "posted by a"}));
}

TEST(EventLoopTest, SendCallReturnsAfterItsCallRan) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    Journal journal;
    Gate gate;
    loop->PostCall([&] { gate.Wait(); });
    loop->PostCall([&] { journal.Add("posted"); });
    // The gate is opened from a third thread after 20 ms, so the SendCall below has to block while
    // the loop is stuck in gate.Wait.
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.Open();
    });
    std::atomic<ThreadId> ranOn{0};
    EXPECT_TRUE(loop->SendCall([&] {
        journal.Add("sent");
        ranOn = CurrentThreadId();
    }));
    // "posted" was queued ahead of the sent call, so it has already run by the time SendCall
    // returns.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"posted", "sent"}));
    EXPECT_EQ(ranOn, object.OwnerThreadId());
    opener.join();
}

TEST(EventLoopTest, SendCallFromTheLoopThreadRunsTheQueueAtOnce) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    Journal journal;
    RunOn(object, [&] {
        loop->PostCall([&] { journal.Add("queued before"); });
        EXPECT_TRUE(loop->SendCall([&] { journal.Add("sent"); }));
        // "after send" comes last: on the loop thread, SendCall ran the earlier post and then its
        // own call inline before returning.
        journal.Add("after send");
    });
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"queued before", "sent", "after send"}));
}

TEST(EventLoopTest, EmptyCallsAreRefused) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    EXPECT_FALSE(loop->PostCall(std::function<void()>()));
    EXPECT_FALSE(loop->SendCall(std::function<void()>()));
    EXPECT_TRUE(loop->SendCall([] {}));  // the loop survived
}

TEST(EventLoopTest, DestructionWaitsForEarlierCallsAndThenTheLoopIsGone) {
    std::shared_ptr<EventLoop> loop;
    std::atomic<bool> slowCallDone{false};
    ThreadId loopThread = 0;
    {
        EventLoopObject object;
        loopThread = object.OwnerThreadId();
        loop = LoopOf(object);
        loop->PostCall([&] {
            std::this_thread::sleep_for(30ms);
            slowCallDone = true;
        });
    }
    // The destructor sends Quit and waits for it, so the 30 ms call queued before it has finished
    // when the block closes.
    EXPECT_TRUE(slowCallDone);
    // The loop unregisters later, on its own thread as Exec returns, so this polls instead of
    // checking once.
    ASSERT_TRUE(WaitUntil([&] { return !EventLoopRegistry::instance().find(loopThread); }));

    // A loop that has ended takes nothing and never makes a sender wait.
    auto dropped = std::make_shared<int>(0);
    EXPECT_FALSE(loop->PostCall([dropped] {}));
    EXPECT_FALSE(loop->SendCall([dropped] {}));
    // A use_count of 1 shows that both refused lambdas, with their copies of dropped, were
    // destroyed rather than kept.
    EXPECT_EQ(dropped.use_count(), 1);
}

TEST(EventLoopTest, SendToAQuittingLoopReturnsInsteadOfHanging) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    auto neverRun = std::make_shared<int>(0);
    bool sendResult = true;
    RunOn(object, [&] {
        loop->Quit();
        // Were the send to wait, this would never return: the loop thread is busy here.
        std::thread([&] { sendResult = loop->SendCall([] {}); }).join();
        // Posted after Quit: it is accepted into the queue but destroyed unrun when Exec drains
        // it.
        loop->PostCall([neverRun] { ++*neverRun; });
    });
    EXPECT_FALSE(sendResult);
    ASSERT_TRUE(WaitUntil([&] { return neverRun.use_count() == 1; }));  // dropped unrun
    EXPECT_EQ(*neverRun, 0);
}

TEST(EventLoopTest, ZeroMsSingleShotRunsAfterCallsQueuedBeforeIt) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    Journal journal;
    RunOn(object, [&] {
        loop->PostCall([&] { journal.Add("before"); });
        // With 0 ms the timer is itself a posted call, so it keeps its place between the two
        // posts.
        EventLoop::SetSingleShotTimer(0, [&] { journal.Add("timer"); });
        loop->PostCall([&] { journal.Add("after"); });
    });
    // The empty send returns only after every call queued before it has run, so the journal is
    // complete here.
    loop->SendCall([] {});
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"before", "timer", "after"}));
}

TEST(EventLoopTest, SingleShotOnAThreadWithoutLoopIsDroppedUnrun) {
    auto token = std::make_shared<int>(0);
    bool ran = false;
    // This thread has no loop, so the lambda and its copy of token are destroyed inside
    // SetSingleShotTimer.
    std::thread([&] { EventLoop::SetSingleShotTimer(0, [&ran, token] { ran = true; }); }).join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(EventLoopTest, PostedCallsRunBeforeATimerThatExpiredMeanwhile) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    Journal journal;
    RunOn(object, [&] {
        EventLoop::SetSingleShotTimer(1, [&] { journal.Add("timer"); });
        loop->PostCall([&] {
            std::this_thread::sleep_for(20ms);  // the timer expires while this runs
            loop->PostCall([&] { journal.Add("posted"); });
        });
    });
    ASSERT_TRUE(WaitUntil([&] { return journal.Entries().size() == 2; }));
    // The 1 ms timer expires during the sleep, yet "posted" comes first because timers fire only
    // when no posted call is waiting.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"posted", "timer"}));
}

TEST(EventLoopTest, WaitUntilEmptyReturnsOnceTheLastLoopHasEndedOnItsOwnThread) {
    auto* object = new EventLoopObject();
    // While this object's loop is registered, the wait has to time out and return false.
    EXPECT_FALSE(EventLoopRegistry::instance().waitUntilEmpty(20ms));
    object->DeleteLater();  // ends on the loop thread, as the engine's workers do
    EXPECT_TRUE(EventLoopRegistry::instance().waitUntilEmpty(zu::testing::kLongWait));
}

TEST(EventLoopTest, TimerIdsStartAt1024AndAreSharedByBothKinds) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    RunOn(object, [] { EventLoop::SetSingleShotTimer(60000, [] {}); });  // takes 1024
    // Both timer kinds draw ids from the same counter, so the repeat timers go on from 1025 after
    // the single shot's 1024.
    EXPECT_EQ(loop->SetRepeatTimer(60000, [] {}), 1025u);
    EXPECT_EQ(loop->SetRepeatTimer(60000, [] {}), 1026u);
}

TEST(EventLoopTest, RepeatTimerStartedOnItsLoopThreadRunsNoQueuedCallEarly) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    Journal journal;
    RunOn(object, [&] {
        loop->PostCall([&] { journal.Add("queued"); });
        // On the loop thread SetRepeatTimer adds the timer in place instead of sending, so "timer
        // 1024" is logged before the queued call runs.
        journal.Add("timer " + std::to_string(loop->SetRepeatTimer(60000, [] {})));
    });
    ASSERT_TRUE(WaitUntil([&] { return journal.Entries().size() == 2; }));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"timer 1024", "queued"}));
}

TEST(EventLoopTest, ConcurrentRepeatTimersNeverShareAnId) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    std::mutex mutex;
    std::multiset<unsigned long long> ids;
    std::vector<std::thread> callers;
    // Four threads each add 50 timers: 200 sends race for ids taken on the loop thread.
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const unsigned long long id = loop->SetRepeatTimer(60000, [] {});
                std::lock_guard<std::mutex> lock(mutex);
                ids.insert(id);
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    ASSERT_EQ(ids.size(), 200u);
    EXPECT_EQ(std::set<unsigned long long>(ids.begin(), ids.end()).size(), 200u);
    EXPECT_EQ(*ids.begin(), 1024u);
    // A fresh loop with 200 distinct ids covers exactly 1024 through 1024 + 199 = 1223.
    EXPECT_EQ(*ids.rbegin(), 1223u);
}

TEST(EventLoopTest, SingleShotFiresOnceAndRepeatFiresUntilKilled) {
    EventLoopObject object;
    auto loop = LoopOf(object);
    std::atomic<int> singleShots{0};
    std::atomic<int> ticks{0};
    std::atomic<int> otherTicks{0};
    // SetSingleShotTimer targets the calling thread's loop, so it must be called on the object's
    // thread through RunOn.
    RunOn(object, [&] { EventLoop::SetSingleShotTimer(2, [&] { ++singleShots; }); });
    const unsigned long long id = loop->SetRepeatTimer(2, [&] { ++ticks; });
    loop->SetRepeatTimer(2, [&] { ++otherTicks; });
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 3 && singleShots == 1; }));

    loop->PostCall(loop->KillTimer(999999));  // unknown: nothing changes
    // The kill is sent rather than posted, so it has run before ticks is sampled and no tick can
    // slip in after the snapshot.
    loop->SendCall(loop->KillTimer(id));
    const int ticksAtKill = ticks;
    const int otherAtKill = otherTicks;
    // Wait on the surviving timer rather than the clock: a loaded machine may not run the loop
    // for a while, and the killed timer must stay silent through several of the other's ticks.
    ASSERT_TRUE(WaitUntil([&] { return otherTicks >= otherAtKill + 10; }));
    EXPECT_EQ(ticks, ticksAtKill);
    EXPECT_EQ(singleShots, 1);
}

TEST(EventLoopTest, SingleShotCallbackMayArmManyMoreTimers) {
    EventLoopObject object;
    std::atomic<int> firstRuns{0};
    std::atomic<int> armedRuns{0};
    RunOn(object, [&] {
        EventLoop::SetSingleShotTimer(1, [&] {
            ++firstRuns;
            // Enough new entries to regrow the timer table while this callback's entry is in play.
            for (int i = 0; i < 200; ++i)
                EventLoop::SetSingleShotTimer(1 + i % 3, [&] { ++armedRuns; });
        });
    });
    ASSERT_TRUE(WaitUntil([&] { return armedRuns == 200; }));
    // The extra 20 ms gives any wrongly repeated single shot a chance to fire again before the
    // counts are checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(armedRuns, 200);
}

TEST(EventLoopTest, ManyCreateDestroyCyclesLeaveNoThreadBehind) {
    const int before = testing::BusyThreadCount();
    for (int i = 0; i < 1000; ++i) {
        EventLoopObject object;
        // Every hundredth object also runs a call, to check that a loop on a reused thread still
        // works.
        if (i % 100 == 0) {
            std::atomic<bool> ran{false};
            RunOn(object, [&] { ran = true; });
            ASSERT_TRUE(ran);
        }
    }
    // Loop threads are detached and kept spare for a while, so the count is polled until it falls
    // back to the baseline.
    EXPECT_TRUE(WaitUntil([&] { return testing::BusyThreadCount() <= before; }))
        << testing::BusyThreadCount() << " threads, " << before << " before";
}

void ThrowingStartHook() {
    throw std::runtime_error("no loop for this thread");
}

TEST(EventLoopTest, LoopThreadThatFailsToStartIsReportedNotAwaited) {
    // The hook runs on the new thread before its loop is created; its throw makes the thread
    // publish Failed, and the constructor turns that into std::system_error.
    Implementation::SetLoopThreadStartHook(&ThrowingStartHook);
    EXPECT_THROW(EventLoopObject object, std::system_error);
    // Cleared before the next object, because the hook is a process-wide setting read by every new
    // loop thread.
    Implementation::SetLoopThreadStartHook(nullptr);
    EventLoopObject healthy;
    EXPECT_TRUE(LoopOf(healthy));
}

// Keeps a loop busy looking itself up and posting, for as long as the process lives.
void Churn(ThreadId loopThread) {
    // The call reposts itself for as long as the loop stays registered, so the loop is never idle.
    if (auto loop = EventLoopRegistry::instance().find(loopThread)) {
        loop->PostCall([loopThread] { Churn(loopThread); });
    }
}

TEST(EventLoopDeathTest, ProcessExitWhileLoopThreadsStillRunIsClean) {
    // The threadsafe style re-runs the test binary in the child process, which gtest advises when
    // threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Never destroyed: their threads run into exit. Kept reachable for the leak checker.
            static EventLoopObject* running[8];
            for (EventLoopObject*& object : running) {
                // std::exit below runs while these eight loops still look themselves up and post,
                // so it relies on the registry never being destroyed.
                object = new EventLoopObject();
                Churn(object->OwnerThreadId());
            }
            std::this_thread::sleep_for(5ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace winSignal
