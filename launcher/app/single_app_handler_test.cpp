/*
 * Tests the single-instance functions and SingleAppHandler in this process and across child
 * processes. A helper program, zu_test_child, either waits on a named event or holds a running
 * marker, and tells its state through its output or its exit code. The tests check key naming,
 * repeated wake-ups for the listener's own game only, cross-process signalling, prompt stopping,
 * and the instance test before and after the holder is killed.
 */
#include "launcher/app/single_app_handler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "zu/testing/qt_event_loop.h"

#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/testing/named_event_listeners.h"
#include "zu/testing/deadline.h"

namespace {

using namespace std::chrono_literals;
using zu::platform::ChildProcess;
using zu::testing::runFor;
using zu::testing::runUntil;

const std::string kChild = std::string(ZU_BIN_DIR) + "/zu_test_child";

// Whether a listener of appCode has created its event.
bool listening(const QString& appCode) {
    return zu::platform::NamedEvent::open(instanceKey("SingleApp.Actived", appCode).toStdString()) != nullptr;
}

// A failed start fails the test through EXPECT_TRUE but still returns null, so every caller
// asserts on the result before use.
std::unique_ptr<ChildProcess> startChild(std::vector<std::string> arguments) {
    zu::platform::StartOptions options;
    options.program = kChild;
    options.arguments = std::move(arguments);
    options.captureOutput = true;
    auto child = ChildProcess::start(options);
    EXPECT_TRUE(child);
    return child;
}

// Waits until the child printed `text`.
bool childSays(ChildProcess& child, const std::string& text) {
    // Output accumulates across reads in 100 ms slices for up to 10 s, stopping early once the
    // child closes its output. The final find decides the result.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (child.readOutput(output, 100ms) == ChildProcess::ReadResult::Closed)
            break;
    }
    return output.find(text) != std::string::npos;
}

class SingleAppTest : public ::testing::Test {
protected:
    void SetUp() override { zu::testing::ensureCoreApplication("launcher_single_app_test"); }
};

TEST_F(SingleAppTest, NamesArePerGame) {
    // A key is the base, a dot, then the appCode, e.g. "Zu.ZuLauncher" and "qmvclient" give
    // "Zu.ZuLauncher.qmvclient".
    EXPECT_EQ(instanceKey("Zu.ZuLauncher", "qmvclient"), "Zu.ZuLauncher.qmvclient");
    EXPECT_EQ(instanceKey("SingleApp.Actived", "game-a"), "SingleApp.Actived.game-a");
}

TEST_F(SingleAppTest, ListenerComesForwardOnEachWakeUpOfItsOwnGameOnly) {
    SingleAppHandler handler(QStringLiteral("game-a"));
    QStringList received;
    QObject::connect(&handler, &SingleAppHandler::receiveOtherInstanceEvent,
                     [&](const QString& name) { received << name; });

    // Not listening yet: a wake-up reaches nobody and is not kept for later.
    EXPECT_FALSE(activateRunningInstance(QStringLiteral("game-a")));
    // The worker lives on the handler's thread, so this emission queues startListening there, and
    // the event appears only some time later.
    emit handler.startListening();
    ASSERT_TRUE(runUntil([] { return listening("game-a"); }));

    for (int wakeUp = 1; wakeUp <= 3; ++wakeUp) {
        // The listener resets the event after each emission, so a wake-up sent before it waits
        // again may collapse into the one before: each goes once the listener waits.
        ASSERT_TRUE(runUntil([] {
            // A wake-up is sent only once exactly one listener waits on the event.
            return zu::platform::testing::waitingListeners(
                       instanceKey("SingleApp.Actived", "game-a").toStdString()) == 1;
        })) << wakeUp;
        EXPECT_TRUE(activateRunningInstance(QStringLiteral("game-a")));
        ASSERT_TRUE(runUntil([&] { return received.size() == wakeUp; })) << wakeUp;
    }
    EXPECT_EQ(received, QStringList({"SingleApp.Actived", "SingleApp.Actived", "SingleApp.Actived"}));

    // No listener exists for game-b, so nothing is signalled, and the 200 ms of event loop show
    // that no stray emission reaches game-a's handler.
    EXPECT_FALSE(activateRunningInstance(QStringLiteral("game-b")));
    runFor(200);
    EXPECT_EQ(received.size(), 3);
}

TEST_F(SingleAppTest, WakeUpCrossesProcesses) {
    auto waiter =
        startChild({"event-wait", instanceKey("SingleApp.Actived", "game-e").toStdString(), "10000"});
    ASSERT_TRUE(waiter);
    ASSERT_TRUE(runUntil([] { return listening("game-e"); }));
    EXPECT_TRUE(activateRunningInstance(QStringLiteral("game-e")));
    ASSERT_TRUE(waiter->waitForExit(zu::testing::kLongWait));
    EXPECT_EQ(waiter->exitCode(), 0);
}

TEST_F(SingleAppTest, StoppingEndsTheListenerAtOnceAndReleasesItsEvent) {
    const struct {
        const char* name;
        bool listen;
        bool viaDestructor;
    } cases[] = {
        {"stop while listening", true, false},
        {"destroyed while listening", true, true},
        {"stopped before listening", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh handler per case, since each case ends by destroying it.
        auto handler = std::make_unique<SingleAppHandler>(QStringLiteral("game-s"));
        if (c.listen) {
            emit handler->startListening();
            ASSERT_TRUE(runUntil([] { return listening("game-s"); }));
        }
        QElapsedTimer timer;
        timer.start();
        if (c.viaDestructor) {
            handler.reset();
        } else {
            handler->stop();
            // The first stop nulls both pointers, so this call returns at once.
            handler->stop();  // idempotent
            if (!c.listen)
                emit handler->startListening();  // too late: nothing listens
            handler.reset();
        }
        // Well below the 5000 ms bound in stop: cancel ends the infinite wait, so the thread joins
        // at once.
        EXPECT_LT(timer.elapsed(), 1000);
        runFor(50);
        EXPECT_FALSE(listening("game-s"));
    }
}

TEST_F(SingleAppTest, InstanceTestSeesALauncherInAnotherProcessUntilItIsKilled) {
    auto holder = startChild({"marker-hold", instanceKey("Zu.ZuLauncher.Running", "game-c").toStdString()});
    ASSERT_TRUE(holder);
    ASSERT_TRUE(childSays(*holder, "held"));

    // Each call replaces the process's single static marker, so after these calls only the last
    // appCode's marker stays held.
    EXPECT_TRUE(isAnotherInstanceRunning(QStringLiteral("game-c")));
    // Different appCode, different marker key: game-c's holder is not seen.
    EXPECT_FALSE(isAnotherInstanceRunning(QStringLiteral("game-d")));  // another game: first

    ASSERT_TRUE(holder->kill());
    ASSERT_TRUE(holder->waitForExit(zu::testing::kLongWait));
    // With the holder dead its marker is gone, so this call creates game-c's marker and this
    // process now holds it.
    EXPECT_FALSE(isAnotherInstanceRunning(QStringLiteral("game-c")));
    // This process holds it now: the next one sees a running launcher.
    auto prober = startChild({"marker-hold", instanceKey("Zu.ZuLauncher.Running", "game-c").toStdString()});
    // The prober exits by itself, with no kill, because it finds the marker already held, and its
    // exit code is checked next.
    ASSERT_TRUE(prober->waitForExit(zu::testing::kLongWait));
    EXPECT_EQ(prober->exitCode(), 102);
}

}  // namespace
