/*
 * Checks the cross-process named objects: where their folder lives, a named semaphore held by one
 * owner at a time, a running marker that exists while any holder is attached, and an auto-reset
 * named event that wakes one waiter per signal. Several tests start the helper program as a second
 * process, wait for it to print "held" or to be counted as a listener, and then kill it to show
 * that a dead holder or listener leaves nothing behind. waitForListeners and waitingListeners
 * count blocked waiters by event name. Tests use them to know a thread or child is really waiting
 * before they signal.
 */
#include "platform/named_objects.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "platform/testing/named_event_listeners.h"
#include "zu/testing/deadline.h"
#include "zu/testing/sandbox.h"

namespace zu::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Wait = NamedEvent::WaitResult;

// Helper program run as the other process; its first argument picks what it does with the named
// object given next.
const std::string kChild = std::string(ZU_BIN_DIR) + "/zu_test_child";

// Output is captured so that waitForOutput can read the text the child prints once it holds its
// object.
std::unique_ptr<ChildProcess> startChild(std::vector<std::string> arguments) {
    StartOptions options;
    options.program = kChild;
    options.arguments = std::move(arguments);
    options.captureOutput = true;
    return ChildProcess::start(options);
}

// Reads the child's output until it holds text (or the pipe closes).
bool waitForOutput(ChildProcess& child, const std::string& text) {
    // Output accumulates across reads, so text split over two reads is still found. Any read that
    // brings no data, including a 10-second time-out or a closed pipe, ends with false.
    std::string output;
    while (output.find(text) == std::string::npos)
        if (child.readOutput(output, milliseconds(10000)) != ChildProcess::ReadResult::Data)
            return false;
    return true;
}

// Kills with SIGKILL and waits for the exit, so the child is gone and its exit code readable
// before the test checks what it left held.
void killAndReap(ChildProcess& child) {
    child.kill();
    ASSERT_TRUE(child.waitForExit(zu::testing::kLongWait));
}

using zu::platform::testing::waitForListeners;
using zu::platform::testing::waitingListeners;

TEST(NamedObjectFolder, LivesInTheRuntimeFolderOrAPrivateTempFolder) {
    // With the sandbox's environment in place, the folder is run/zu-objects inside the sandbox.
    EXPECT_EQ(namedObjectFolder(), zu::testing::sandboxDir() + "/run/zu-objects");

    // The variables are saved so the end of the test can put them back. The checks in between are
    // EXPECTs, which do not return, so the restore always runs.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string temp = std::getenv("TMPDIR");
    // Without XDG_RUNTIME_DIR the folder falls back to TMPDIR plus the effective user id, for
    // example zu-objects-1000 for euid 1000.
    EXPECT_EQ(namedObjectFolder(), temp + "/zu-objects-" + std::to_string(::geteuid()));
    // A planted file in its place is refused rather than used.
    ::setenv("TMPDIR", (zu::testing::sandboxDir() + "/planted").c_str(), 1);
    fs::create_directories(zu::testing::sandboxDir() + "/planted");
    // The expected folder name is made a symlink to /tmp, and namedObjectFolder answers with an
    // empty string instead of following it.
    fs::create_symlink("/tmp",
                       zu::testing::sandboxDir() + "/planted/zu-objects-" + std::to_string(::geteuid()));
    EXPECT_EQ(namedObjectFolder(), "");
    ::setenv("TMPDIR", temp.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

TEST(NamedSemaphore, ExcludesOtherHoldersUntilReleased) {
    // Two handles on one name in one process act as separate holders, so the thread's acquire
    // through the second must block while the first holds it.
    auto first = NamedSemaphore::open("Zu.ZuLauncher.mt");
    auto second = NamedSemaphore::open("Zu.ZuLauncher.mt");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->acquire());
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        acquired = second->acquire();
        second->release();
    });
    // The pause gives the thread time to block; acquired still being false shows it did not get
    // through.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(acquired.load());
    EXPECT_TRUE(first->release());
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_FALSE(first->release());  // not held any more
}

TEST(NamedSemaphore, KilledHolderReleasesIt) {
    // The child prints "held" only once it has acquired the semaphore, so the waiter below starts
    // against a held semaphore.
    auto holder = startChild({"sem-hold", "Zu.ZuLauncher.mt"});
    ASSERT_TRUE(holder);
    ASSERT_TRUE(waitForOutput(*holder, "held"));
    auto semaphore = NamedSemaphore::open("Zu.ZuLauncher.mt");
    ASSERT_TRUE(semaphore);
    std::atomic<bool> acquired{false};
    std::thread waiter([&] { acquired = semaphore->acquire(); });
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(acquired.load());
    // Killing the holder must free the semaphore, and the blocked waiter's acquire then succeeds.
    killAndReap(*holder);
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

TEST(RunningMarker, ExistsWhileSomeObjectHoldsIt) {
    // attach joins an existing marker and fails when none exists; create makes one and fails when
    // one exists. Together they tell the first instance from later ones.
    RunningMarker first("Zu.ZuLauncher.Running.mt");
    EXPECT_FALSE(first.attach()) << "nobody runs yet";
    EXPECT_TRUE(first.create());
    EXPECT_TRUE(first.isAttached());

    RunningMarker second("Zu.ZuLauncher.Running.mt");
    EXPECT_FALSE(second.create()) << "exists already";
    EXPECT_TRUE(second.attach());

    // Markers of other names are independent.
    RunningMarker otherGame("Zu.ZuLauncher.Running.other");
    EXPECT_FALSE(otherGame.attach());

    // The marker lives while any object is attached: after first detaches, second keeps it; after
    // both detach, it is gone and can be created afresh.
    first.detach();
    RunningMarker third("Zu.ZuLauncher.Running.mt");
    EXPECT_TRUE(third.attach()) << "the second holder keeps it alive";
    third.detach();
    second.detach();
    EXPECT_FALSE(third.attach()) << "ends with its last holder";
    EXPECT_TRUE(third.create());
}

TEST(RunningMarker, SigkillOfTheHolderLeavesTheNextStartFree) {
    auto holder = startChild({"marker-hold", "Zu.ZuLauncher.Running.crash"});
    ASSERT_TRUE(holder);
    ASSERT_TRUE(waitForOutput(*holder, "held"));
    {
        // The probe lives only in this block, so only the child still holds the marker when it is
        // killed.
        RunningMarker probe("Zu.ZuLauncher.Running.crash");
        EXPECT_TRUE(probe.attach()) << "another instance runs";
    }
    killAndReap(*holder);
    // A SIGKILL exit reads as 128 plus the signal number, 137 on Linux.
    EXPECT_EQ(holder->exitCode(), 128 + SIGKILL);

    // The next start, done the way the launcher does it, is the first instance again.
    auto lock = NamedSemaphore::open("Zu.ZuLauncher.Running.crash.lock");
    // The check and the creation run under the lock semaphore as one step; attach failing shows
    // the killed holder left no marker behind.
    ASSERT_TRUE(lock && lock->acquire());
    RunningMarker next("Zu.ZuLauncher.Running.crash");
    EXPECT_FALSE(next.attach());
    EXPECT_TRUE(next.create());
    lock->release();
}

TEST(NamedEvent, AutoResetKeepsOneSignalUntilAWaitConsumesIt) {
    // A new event starts unsignalled; set leaves a signal pending until one wait, through any
    // handle of the same name, consumes it.
    auto event = NamedEvent::create("SingleApp.Actived.mt");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->wait(milliseconds(0)), Wait::TimedOut) << "created not signalled";
    ASSERT_TRUE(event->set());
    ASSERT_TRUE(event->set());  // signals without a listener collapse into one
    auto opened = NamedEvent::open("SingleApp.Actived.mt");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->wait(milliseconds(0)), Wait::Signalled);
    EXPECT_EQ(event->wait(milliseconds(50)), Wait::TimedOut) << "reset by the wait that consumed it";

    ASSERT_TRUE(event->set());
    // reset clears a pending signal without a wait.
    ASSERT_TRUE(event->reset());
    EXPECT_EQ(event->wait(milliseconds(0)), Wait::TimedOut);
}

TEST(NamedEvent, OpenFailsUnlessSomeObjectHoldsTheEvent) {
    // open succeeds only while some handle made by create or open is alive. Once both handles go,
    // the event is gone, and a new one does not inherit the earlier signal.
    EXPECT_FALSE(NamedEvent::open("SingleApp.Actived.mt"));
    auto event = NamedEvent::create("SingleApp.Actived.mt");
    ASSERT_TRUE(event);
    EXPECT_FALSE(NamedEvent::open("SingleApp.Actived.other"));
    auto opened = NamedEvent::open("SingleApp.Actived.mt");
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->set());
    event.reset();
    opened.reset();
    EXPECT_FALSE(NamedEvent::open("SingleApp.Actived.mt")) << "gone with its last holder";
    auto fresh = NamedEvent::create("SingleApp.Actived.mt");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->wait(milliseconds(0)), Wait::TimedOut) << "the old signal died with the old event";
}

TEST(NamedEvent, WakesAWaitingThreadAndCancelEndsAnEndlessWait) {
    auto event = NamedEvent::create("SingleApp.Actived.mt");
    ASSERT_TRUE(event);
    std::atomic<int> result{-1};
    std::thread listener([&] { result = static_cast<int>(event->wait(NamedEvent::kInfinite)); });
    // Waiting until the listener is counted makes sure set wakes a blocked wait, rather than
    // leaving a signal that a later wait would find pending.
    ASSERT_TRUE(waitForListeners("SingleApp.Actived.mt", 1));
    auto sender = NamedEvent::open("SingleApp.Actived.mt");
    ASSERT_TRUE(sender && sender->set());
    listener.join();
    EXPECT_EQ(result.load(), static_cast<int>(Wait::Signalled));
    EXPECT_EQ(event->wait(milliseconds(0)), Wait::TimedOut) << "the wake-up was consumed";

    std::thread blocked([&] { result = static_cast<int>(event->wait(NamedEvent::kInfinite)); });
    ASSERT_TRUE(waitForListeners("SingleApp.Actived.mt", 1));
    // cancelWaits ends the endless wait with Cancelled, and the waiter leaves the listener count.
    event->cancelWaits();
    blocked.join();
    EXPECT_EQ(result.load(), static_cast<int>(Wait::Cancelled));
    EXPECT_EQ(waitingListeners("SingleApp.Actived.mt"), 0u);
}

TEST(NamedEvent, RepeatedSignalsAmongWaitingThreadsWakeOneEach) {
    // Four handles on one event each have a thread waiting in a loop; forty signals must each wake
    // exactly one, counted in woken.
    constexpr int kListeners = 4;
    constexpr int kSignals = 40;
    auto sender = NamedEvent::create("SingleApp.Actived.many");
    ASSERT_TRUE(sender);
    std::vector<std::unique_ptr<NamedEvent>> events;
    for (int i = 0; i < kListeners; ++i)
        events.push_back(NamedEvent::open("SingleApp.Actived.many"));
    std::atomic<int> woken{0};
    std::vector<std::thread> listeners;
    for (auto& event : events) {
        ASSERT_TRUE(event);
        listeners.emplace_back([&woken, &event] {
            for (;;) {
                const auto result = event->wait(NamedEvent::kInfinite);
                // Cancelled, or any other non-signal result, ends the thread.
                if (result != Wait::Signalled)
                    return;
                ++woken;
            }
        });
    }
    for (int i = 0; i < kSignals; ++i) {
        // All listeners waiting again means the woken one has counted its wake-up.
        ASSERT_TRUE(waitForListeners("SingleApp.Actived.many", kListeners)) << i;
        // Before signal i exactly i wake-ups are counted, so no signal woke two threads or none.
        ASSERT_EQ(woken.load(), i);
        ASSERT_TRUE(sender->set());
    }
    ASSERT_TRUE(waitForListeners("SingleApp.Actived.many", kListeners));
    EXPECT_EQ(woken.load(), kSignals);
    // Each handle cancels its own thread's wait, so all four loops return and the joins finish.
    for (auto& event : events)
        event->cancelWaits();
    for (auto& listener : listeners)
        listener.join();
}

// Two child processes wait on one event; each set must end exactly one of them.
TEST(NamedEvent, EachSignalWakesExactlyOneOfTwoListeningProcesses) {
    auto sender = NamedEvent::create("SingleApp.Actived.two");
    ASSERT_TRUE(sender);
    std::vector<std::unique_ptr<ChildProcess>> listeners;
    for (int i = 0; i < 2; ++i)
        listeners.push_back(startChild({"event-wait", "SingleApp.Actived.two", "20000"}));
    ASSERT_TRUE(listeners[0] && listeners[1]);
    ASSERT_TRUE(waitForListeners("SingleApp.Actived.two", 2));

    ASSERT_TRUE(sender->set());
    // One of them ends signalled; the other keeps waiting.
    int woken = -1;
    // Polls both children every 10 ms, for at most 1000 rounds, until one has exited; woken then
    // holds its index, for example 1 when the second child ended.
    for (int round = 0; round < 1000 && woken < 0; ++round) {
        for (int i = 0; i < 2; ++i)
            if (listeners[i]->waitForExit(milliseconds(0)))
                woken = i;
        if (woken < 0)
            std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_GE(woken, 0);
    EXPECT_EQ(listeners[woken]->exitCode(), 0);
    // other is the remaining index: woken 0 gives 1, woken 1 gives 0.
    const int other = 1 - woken;
    EXPECT_FALSE(listeners[other]->waitForExit(milliseconds(300))) << "a second listener woke";
    // Exactly one listener is still counted as waiting, and a second set then ends it.
    EXPECT_EQ(waitingListeners("SingleApp.Actived.two"), 1u);

    ASSERT_TRUE(sender->set());
    ASSERT_TRUE(listeners[other]->waitForExit(zu::testing::kLongWait));
    EXPECT_EQ(listeners[other]->exitCode(), 0);
}

// A listener killed while waiting must not swallow the signal: set finds no live listener, drops
// the dead one, and leaves the signal pending for the sender's own wait.
TEST(NamedEvent, SignalForAKilledListenerIsKeptForTheNextWait) {
    auto sender = NamedEvent::create("SingleApp.Actived.dead");
    ASSERT_TRUE(sender);
    auto listener = startChild({"event-wait", "SingleApp.Actived.dead", "20000"});
    ASSERT_TRUE(listener);
    ASSERT_TRUE(waitForListeners("SingleApp.Actived.dead", 1));
    killAndReap(*listener);

    ASSERT_TRUE(sender->set());
    EXPECT_EQ(waitingListeners("SingleApp.Actived.dead"), 0u) << "the dead listener was dropped";
    EXPECT_EQ(sender->wait(milliseconds(0)), Wait::Signalled);
}

TEST(NamedEvent, NamesAreCaseSensitiveAndAnyBytesAreSafe) {
    auto lower = NamedEvent::create("singleapp.actived.mt");
    ASSERT_TRUE(lower);
    EXPECT_FALSE(NamedEvent::open("SingleApp.Actived.mt"));
    // The name mixes case, path separators and dot segments, a space, non-ASCII text and 300
    // bytes. The event still works, and the folder listing shows nothing created beside
    // zu-objects.
    auto odd = NamedEvent::create("../../etc/游戏 " + std::string(300, 'x'));
    ASSERT_TRUE(odd);
    ASSERT_TRUE(odd->set());
    EXPECT_EQ(odd->wait(milliseconds(0)), Wait::Signalled);
    for (const auto& entry : fs::directory_iterator(fs::path(zu::testing::sandboxDir()) / "run"))
        EXPECT_EQ(entry.path().filename(), "zu-objects") << "an object escaped its folder";
}

}  // namespace
}  // namespace zu::platform
