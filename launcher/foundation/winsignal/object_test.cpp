/*
 * Exercises the winSignal library from the test side: a delivery table checks where and when a
 * handler runs for each connection type and receiver placement, and later groups cover duplicate
 * connections, teardown in either order, re-entrant emits, DeleteLater and Timer. Every case
 * builds its own senders, loop objects and plain objects, holds loops behind a Gate when a call
 * must wait in a queue, and uses Drain or WaitUntil before checking results. Shared state is kept
 * in atomics because handlers may run on loop threads while the test thread reads them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/foundation/winsignal/testing/winsignal_test_support.h"
#include "launcher/foundation/winsignal/winsignal.h"

namespace winSignal {
namespace {

using testing::Gate;
using testing::LoopOf;
using testing::RunOn;
using testing::WaitUntil;
using namespace std::chrono_literals;

// Three signals of different arity; tests connect to them by member pointer, so each member is a
// distinct signal identity within one sender.
class Sender : public Object {
public:
    Signal<int> fired;
    Signal<int, const std::string&> named;
    Signal<> ping;
};

// An EventLoopObject with nothing added, used wherever a receiver or emitter needs its own loop
// thread.
class LoopReceiver : public EventLoopObject {};

// Lets every call queued so far on `object`'s loop run.
void Drain(const Object& object) {
    // An object without a loop has nothing queued for it, so there is nothing to wait for.
    if (auto loop = LoopOf(object))
        loop->SendCall([] {});
}

// ---- Delivery table: connection type x where the receiver lives relative to the emitter ----

enum class Where { SameThread, OtherLoopThread, ReceiverWithoutLoop };
// Whether a case reaches the handler through a connected signal or through InvokeMethod on the
// receiver.
enum class Via { Emit, InvokeMethod };
enum class Outcome {
    // The handler never runs, not even after the receiver's loop is drained.
    Dropped,
    InPlace,         // before Emit returns, on the emitting thread
    ReceiverWaited,  // before Emit returns, on the receiver's thread
    ReceiverLater,   // after Emit returns, on the receiver's thread
};

// One row of the table: the type used, where the receiver lives, and the outcome CheckDelivery
// must observe.
struct DeliveryCase {
    ConnectionType type;
    Where where;
    Outcome outcome;
};

// Builds the trace label by indexing the names with the enum's numeric value, e.g. Queued from
// another loop via Emit gives "Emit_Queued_OtherLoopThread"; a type outside 0..3 prints "Invalid".
std::string Name(const DeliveryCase& c, Via via) {
    static const char* types[] = {"Auto", "Direct", "Queued", "Blocking"};
    static const char* wheres[] = {"SameThread", "OtherLoopThread", "ReceiverWithoutLoop"};
    const int t = static_cast<int>(c.type);
    return std::string(via == Via::Emit ? "Emit_" : "Invoke_") + (t >= 0 && t < 4 ? types[t] : "Invalid") +
           "_" + wheres[static_cast<int>(c.where)];
}

// On the emitter's own thread, Auto, Direct and Blocking all run before return, and the receiver
// thread is the emitter thread; the two rows with type 7 check that an unknown type delivers
// nothing.
const DeliveryCase kDeliveryCases[] = {
    {AutoConnection, Where::SameThread, Outcome::ReceiverWaited},
    {AutoConnection, Where::OtherLoopThread, Outcome::ReceiverLater},
    {AutoConnection, Where::ReceiverWithoutLoop, Outcome::Dropped},
    {DirectConnection, Where::SameThread, Outcome::ReceiverWaited},
    {DirectConnection, Where::OtherLoopThread, Outcome::InPlace},
    {DirectConnection, Where::ReceiverWithoutLoop, Outcome::InPlace},
    {QueuedConnection, Where::SameThread, Outcome::ReceiverLater},
    {QueuedConnection, Where::OtherLoopThread, Outcome::ReceiverLater},
    {QueuedConnection, Where::ReceiverWithoutLoop, Outcome::Dropped},
    {BlockingQueuedConnection, Where::SameThread, Outcome::ReceiverWaited},
    {BlockingQueuedConnection, Where::OtherLoopThread, Outcome::ReceiverWaited},
    {BlockingQueuedConnection, Where::ReceiverWithoutLoop, Outcome::Dropped},
    {static_cast<ConnectionType>(7), Where::SameThread, Outcome::Dropped},
    {static_cast<ConnectionType>(7), Where::OtherLoopThread, Outcome::Dropped},
};

void CheckDelivery(const DeliveryCase& c, Via via) {
    SCOPED_TRACE(Name(c, via));
    // Fresh objects per case, so no connection or queued call leaks from one row into the next.
    LoopReceiver loopReceiver;
    LoopReceiver emitterLoop;
    std::unique_ptr<Object> looplessReceiver;
    // Built on a thread that ends at once, so this receiver's owner thread has no loop when the
    // case emits.
    std::thread([&] { looplessReceiver = std::make_unique<Object>(); }).join();
    Object* receiver = c.where == Where::ReceiverWithoutLoop ? looplessReceiver.get() : &loopReceiver;

    std::atomic<bool> returned{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> ranBeforeReturn{false};
    std::atomic<ThreadId> ranOn{0};
    std::atomic<ThreadId> emittedOn{0};
    // ranBeforeReturn is true only when the handler runs before emit sets returned, which is how
    // InPlace and ReceiverWaited are told apart from ReceiverLater.
    auto handler = [&] {
        ranBeforeReturn = !returned;
        ranOn = CurrentThreadId();
        ran = true;
    };
    Sender sender;
    // InvokeMethod needs no connection, so only the Emit path connects; the handler is the same in
    // both paths.
    if (via == Via::Emit)
        Connect(
            &sender, &Sender::fired, receiver, [&](int) { handler(); }, c.type);

    auto emit = [&] {
        emittedOn = CurrentThreadId();
        if (via == Via::Emit) {
            sender.fired.Emit(1);
        } else {
            receiver->InvokeMethod(handler, c.type);
        }
        returned = true;
    };

    Gate gate;  // outlives the Drain below, which waits for the loop to leave it
    switch (c.where) {
        case Where::SameThread:
            // Emitting from inside the receiver's loop makes the emitting thread and the
            // receiver's owner thread the same.
            RunOn(loopReceiver, emit);
            break;
        case Where::OtherLoopThread: {
            // Hold the receiver's loop until the emit has returned (or plainly waits for it).
            LoopOf(loopReceiver)->PostCall([&] { gate.Wait(); });
            // The opener gives up after 100 ms: a blocking emit cannot return until the gated loop
            // runs its call, so the gate opens anyway, and the handler then still runs before
            // returned is set.
            std::thread opener([&] {
                WaitUntil([&] { return returned.load(); }, 100ms);
                gate.Open();
            });
            // A second loop thread emits, so the emitter is never the receiver's thread in this
            // row.
            RunOn(emitterLoop, emit);
            opener.join();
            break;
        }
        case Where::ReceiverWithoutLoop:
            // Emitted from the test thread, which is neither the loopless receiver's thread nor a
            // loop thread.
            emit();
            break;
    }
    // Run in every row so ReceiverLater calls have finished, and Dropped ones had their chance to
    // appear, before the checks.
    Drain(loopReceiver);

    switch (c.outcome) {
        case Outcome::Dropped:
            EXPECT_FALSE(ran);
            break;
        case Outcome::InPlace:
            EXPECT_TRUE(ran);
            EXPECT_TRUE(ranBeforeReturn);
            // In place means on the emitter's thread, e.g. Direct to another loop's receiver runs
            // on emitterLoop's thread.
            EXPECT_EQ(ranOn, emittedOn);
            break;
        case Outcome::ReceiverWaited:
            EXPECT_TRUE(ran);
            EXPECT_TRUE(ranBeforeReturn);
            EXPECT_EQ(ranOn, receiver->OwnerThreadId());
            break;
        case Outcome::ReceiverLater:
            EXPECT_TRUE(ran);
            EXPECT_FALSE(ranBeforeReturn);
            EXPECT_EQ(ranOn, receiver->OwnerThreadId());
            break;
    }
}

TEST(DeliveryTest, SignalsFollowTheConnectionTypeTable) {
    for (const DeliveryCase& c : kDeliveryCases)
        CheckDelivery(c, Via::Emit);
}

TEST(DeliveryTest, InvokeMethodFollowsTheSameTable) {
    for (const DeliveryCase& c : kDeliveryCases)
        CheckDelivery(c, Via::InvokeMethod);
}

// ---- Connections ----

TEST(SignalTest, QueuedDeliveryCarriesItsOwnCopyOfTheArguments) {
    // Checks that a queued call copies its arguments at emit time rather than keeping references
    // to the caller's variables.
    LoopReceiver receiver;
    Sender sender;
    Gate gate;
    std::vector<std::pair<int, std::string>> got;
    Connect(
        &sender, &Sender::named, &receiver, [&](int n, const std::string& s) { got.emplace_back(n, s); },
        QueuedConnection);
    // Holding the loop makes both emits queue before either runs; if the first kept a reference to
    // text, it would see "changed".
    LoopOf(receiver)->PostCall([&] { gate.Wait(); });
    {
        std::string text = "first";
        sender.named.Emit(1, text);
        text = "changed";
        sender.named.Emit(2, text);
    }
    gate.Open();
    Drain(receiver);
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{1, "first"}, {2, "changed"}}));
}

// Argument lists of the shapes the engine emits: five mixed integers, a vector by value, a vector
// by const reference and a bool, each queued to another thread.
TEST(SignalTest, EngineArgumentListsDeliverAcrossThreads) {
    struct Record {
        std::string file;
        long long size;
    };
    class Busy : public Object {
    public:
        Signal<int, long long, long long, long long, int> progress;
        Signal<std::vector<char>> data;
        Signal<const std::vector<Record>&> files;
        Signal<bool> done;
    };
    LoopReceiver receiver;
    Busy sender;
    long long sum = 0;
    std::size_t bytes = 0;
    std::string firstFile;
    bool doneValue = false;
    Connect(
        &sender, &Busy::progress, &receiver,
        [&](int a, long long b, long long c, long long d, int e) { sum = a + b + c + d + e; },
        QueuedConnection);
    Connect(
        &sender, &Busy::data, &receiver, [&](std::vector<char> v) { bytes = v.size(); }, QueuedConnection);
    Connect(
        &sender, &Busy::files, &receiver,
        [&](const std::vector<Record>& list) { firstFile = list.at(0).file; }, QueuedConnection);
    Connect(
        &sender, &Busy::done, &receiver, [&](bool v) { doneValue = v; }, QueuedConnection);
    // The sum traced: 1 + 2^40 + 3 + 4 + 5 = 2^40 + 13, which only survives if the long long
    // arguments keep their width through the queued copy.
    sender.progress.Emit(1, 1LL << 40, 3, 4, 5);
    sender.data.Emit(std::vector<char>(1000, 'x'));
    // The list is a temporary; the queued call holds a decayed copy of it, so the handler reads it
    // after this line has ended.
    sender.files.Emit({{"data/a.pak", 7}});
    sender.done.Emit(true);
    Drain(receiver);
    EXPECT_EQ(sum, (1LL << 40) + 13);
    EXPECT_EQ(bytes, 1000u);
    EXPECT_EQ(firstFile, "data/a.pak");
    EXPECT_TRUE(doneValue);
}

// Duplicate detection keys on receiver and handler type, not on the handler's value or captures.
TEST(SignalTest, SameHandlerConnectsOnceButAnotherHandlerIsASecondConnection) {
    Sender sender;
    Object receiver;
    int first = 0;
    int second = 0;
    for (int i = 0; i < 2; ++i) {
        // The same lambda expression on both iterations is one type, so the second Connect finds
        // its key and adds nothing.
        Connect(
            &sender, &Sender::fired, &receiver, [&](int) { ++first; }, DirectConnection);
    }
    // One lambda expression is one handler type, so reconnecting it is ignored.
    auto connectFirst = [&] {
        Connect(
            &sender, &Sender::ping, &receiver, [&] { ++second; }, DirectConnection);
    };
    connectFirst();
    connectFirst();
    // A different lambda expression is a different type and thus a second connection; the emit
    // gives 1 + 10 = 11.
    Connect(
        &sender, &Sender::fired, &receiver, [&](int) { first += 10; }, DirectConnection);
    sender.fired.Emit(0);
    sender.ping.Emit();
    EXPECT_EQ(first, 11);  // the loop body's handler once, plus the other handler
    EXPECT_EQ(second, 1);
}

TEST(SignalTest, DeletingTheReceiverDisconnectsAndReleasesTheHandler) {
    Sender sender;
    auto token = std::make_shared<int>(0);
    int calls = 0;
    auto receiver = std::make_unique<Object>();
    Connect(
        &sender, &Sender::fired, receiver.get(), [&calls, token](int) { ++calls; }, DirectConnection);
    sender.fired.Emit(1);
    // One copy of token sits in the handler held by the signal's record, the other in this test.
    EXPECT_EQ(token.use_count(), 2);
    // Destroying the receiver runs its disconnect calls, which remove the record from the signal
    // and so free the handler's copy.
    receiver.reset();
    EXPECT_EQ(token.use_count(), 1);  // the signal dropped its record
    sender.fired.Emit(2);
    EXPECT_EQ(calls, 1);
}

// The sender dies first: its signals drop their records, while the receiver's book still holds
// disconnect calls that find the signal gone.
TEST(SignalTest, DeletingTheSenderFirstLeavesTheReceiverConsistent) {
    auto receiver = std::make_unique<Object>();
    auto token = std::make_shared<int>(0);
    {
        Sender sender;
        Connect(
            &sender, &Sender::fired, receiver.get(), [token](int) {}, DirectConnection);
        Connect(
            &sender, &Sender::ping, receiver.get(), [token] {}, DirectConnection);
    }
    EXPECT_EQ(token.use_count(), 1);
    // Runs those stale disconnect calls; they find an expired signal and an absent sender entry
    // and do nothing else.
    receiver->DisconnectAll();
    // A new sender, possibly at the old address, connects afresh and delivers.
    Sender again;
    int calls = 0;
    Connect(
        &again, &Sender::fired, receiver.get(), [&calls](int) { ++calls; }, DirectConnection);
    // Destroying the receiver disconnects it from again, so the later emit finds no record.
    receiver.reset();
    again.fired.Emit(1);
    EXPECT_EQ(calls, 0);
}

TEST(SignalTest, SenderDisconnectAllStopsItsSignalsAndLaterReceiverDeathIsSafe) {
    Sender sender;
    auto receiver = std::make_unique<Object>();
    auto token = std::make_shared<int>(0);
    int calls = 0;
    Connect(
        &sender, &Sender::fired, receiver.get(), [&calls, token](int) { ++calls; }, DirectConnection);
    // Runs each sender-side disconnect call, which removes the record from the signal and erases
    // the entry in the receiver's book.
    sender.DisconnectAll();
    sender.fired.Emit(1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(token.use_count(), 1);
    // The receiver's book no longer names this connection, so its destruction has nothing to undo
    // on the sender.
    receiver.reset();
    sender.fired.Emit(2);
    EXPECT_EQ(calls, 0);
}

TEST(SignalTest, DirectHandlerMayEmitDisconnectAndDeleteItsSender) {
    auto sender = std::make_unique<Sender>();
    Object receiver;
    std::vector<int> seen;
    // Emit(1) emits 2 from inside the handler; handling 2 disconnects the receiver, so Emit(3)
    // finds no record and seen stays {1, 2}.
    Connect(
        sender.get(), &Sender::fired, &receiver,
        [&](int n) {
            seen.push_back(n);
            if (n == 1)
                sender->fired.Emit(2);  // re-entrant emit
            if (n == 2)
                receiver.DisconnectAll();
        },
        DirectConnection);
    sender->fired.Emit(1);
    sender->fired.Emit(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));

    Connect(
        sender.get(), &Sender::ping, &receiver, [&] { sender.reset(); }, DirectConnection);
    sender->ping.Emit();
    EXPECT_EQ(sender, nullptr);
}

// If the killer runs first, the victim's record is still in that emit's copy, but its life token
// has expired, so the record is skipped; either order gives at most one call.
TEST(SignalTest, ReceiverDeletedByAnEarlierHandlerOfTheSameEmitIsNotCalled) {
    Sender sender;
    auto victim = std::make_unique<Object>();
    Object killer;
    int victimCalls = 0;
    // Both orders of the two handlers must be safe; the emit order is not defined.
    Connect(
        &sender, &Sender::fired, &killer, [&](int) { victim.reset(); }, DirectConnection);
    Connect(
        &sender, &Sender::fired, victim.get(), [&](int) { ++victimCalls; }, DirectConnection);
    sender.fired.Emit(1);
    EXPECT_EQ(victim, nullptr);
    EXPECT_LE(victimCalls, 1);
    sender.fired.Emit(2);
    EXPECT_LE(victimCalls, 1);
}

// Uses the signal without Connect: a null receiver and the address of sum as handler identity form
// the key.
TEST(SignalTest, HandlersAddedDirectlyAreKeyedAndRemovable) {
    Signal<int> signal;
    int sum = 0;
    const Implementation::ConnectionKey key{nullptr, &sum};
    auto handler = std::make_shared<Implementation::EventHandler<void, std::tuple<int>, int>>(
        [&sum](int v) { sum += v; });
    // No token is passed, so the record is untracked and its handler is called whenever emitted.
    EXPECT_TRUE(signal.AddHandler(key, handler, CurrentThreadId(), AutoConnection));
    // Same key again: refused, and the first record stays.
    EXPECT_FALSE(signal.AddHandler(key, handler, CurrentThreadId(), AutoConnection));
    signal.Emit(5);
    signal.RemoveHandler(key);
    signal.Emit(7);
    EXPECT_EQ(sum, 5);
}

// ---- DeleteLater ----

class Tracked : public Object {
public:
    // Counts live instances and records the thread that ran the destructor.
    Tracked(std::atomic<ThreadId>* destroyedOn, std::atomic<int>* alive)
        : m_destroyedOn(destroyedOn), m_alive(alive) {
        ++*m_alive;
    }
    ~Tracked() override {
        *m_destroyedOn = CurrentThreadId();
        --*m_alive;
    }
    std::atomic<int> touched{0};

private:
    std::atomic<ThreadId>* m_destroyedOn;
    std::atomic<int>* m_alive;
};

// A Tracked object made on a loop thread, which the test deletes.
class TrackedOnLoopThreadTest : public ::testing::Test {
protected:
    TrackedOnLoopThreadTest() {
        // Created inside the loop so the object's owner thread is the loop thread; kept as a raw
        // pointer because each test deletes it.
        RunOn(loop, [this] { object = new Tracked(&destroyedOn, &alive); });
    }

    LoopReceiver loop;
    std::atomic<ThreadId> destroyedOn{0};
    std::atomic<int> alive{0};
    Tracked* object = nullptr;
    // Declared last, so it is destroyed first and its connections are undone before the loop
    // object goes.
    Sender sender;
};

TEST_F(TrackedOnLoopThreadTest,
       DeleteLaterRunsQueuedCallsFirstThenDeletesOnTheOwnerThreadAndNoEmitReachesIt) {
    std::atomic<int> emitted{0};
    Connect(
        &sender, &Sender::fired, object, [&](int) { ++emitted; }, QueuedConnection);

    Gate gate;
    // With the loop held, the three invocations and the first emit all queue behind the gate, and
    // DeleteLater has to queue its deletion after them.
    LoopOf(loop)->PostCall([&] { gate.Wait(); });
    std::vector<int> aliveSeen;
    for (int i = 0; i < 3; ++i) {
        object->InvokeMethod(
            [&, object = object] {
                aliveSeen.push_back(alive.load());
                ++object->touched;
            },
            QueuedConnection);
    }
    sender.fired.Emit(1);  // queued before DeleteLater: still delivered
    object->DeleteLater();
    // DeleteLater has already disconnected, so this emit finds no record and queues nothing.
    sender.fired.Emit(2);  // after: disconnected
    EXPECT_EQ(alive, 1);
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return alive == 0; }));
    // All three calls saw one live instance, so the deletion ran after them.
    EXPECT_EQ(aliveSeen, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(destroyedOn, loop.OwnerThreadId());
}

// An AutoConnection from the test thread to a loop-owned receiver is queued, as in the table's
// OtherLoopThread row.
TEST_F(TrackedOnLoopThreadTest, QueuedCallToAReceiverDeletedOnItsOwnThreadMeanwhileIsDropped) {
    std::atomic<int> delivered{0};
    Connect(
        &sender, &Sender::named, object,
        [&, object = object](int, const std::string&) {
            ++object->touched;  // a use after free if the call outlived its receiver
            ++delivered;
        },
        AutoConnection);
    Gate gate;
    LoopOf(loop)->PostCall([&] {
        gate.Wait();
        // Runs ahead of the delivery; when the delivery runs, the receiver's token has expired and
        // its record check drops the call.
        delete object;  // the queued delivery below is already waiting behind this call
    });
    sender.named.Emit(503, std::string("service unavailable"));
    gate.Open();
    Drain(loop);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(delivered, 0);
}

// The derived destructor sets the flag before the base part drains; a late call would therefore
// see destroyed as true.
TEST(SignalTest, LoopObjectDeletedOnItsOwnThreadGetsNoCallWhileItsLoopDrains) {
    // The loop drains its queue as the base part is destroyed, after the derived members died.
    struct Worker : EventLoopObject {
        std::atomic<bool>* destroyed;
        explicit Worker(std::atomic<bool>* flag) : destroyed(flag) {}
        ~Worker() override { *destroyed = true; }
    };
    std::atomic<bool> destroyed{false};
    auto* worker = new Worker(&destroyed);
    Sender sender;
    std::atomic<int> lateSignals{0};
    Connect(
        &sender, &Sender::named, worker,
        [&](int, const std::string&) {
            if (destroyed)
                ++lateSignals;
        },
        AutoConnection);
    Gate gate;
    std::atomic<bool> running{false};
    std::atomic<bool> deleted{false};
    LoopOf(*worker)->PostCall([&] {
        running = true;
        gate.Wait();
        delete worker;
        deleted = true;
    });
    // Queued while that call runs, so it waits in the queue the deletion drains.
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
    sender.named.Emit(1, std::string("queued behind the deletion"));
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return deleted.load(); }));
    EXPECT_EQ(lateSignals, 0);
}

TEST(DeleteLaterTest, ObjectOfAThreadWithoutLoopIsDeletedAtOnce) {
    std::atomic<ThreadId> destroyedOn{0};
    std::atomic<int> alive{0};
    Tracked* object = nullptr;
    // The object's owner thread has ended and had no loop, so DeleteLater has no loop to queue on.
    std::thread([&] { object = new Tracked(&destroyedOn, &alive); }).join();
    object->DeleteLater();
    EXPECT_EQ(alive, 0);
    // Deleted on the thread that called DeleteLater.
    EXPECT_EQ(destroyedOn, CurrentThreadId());
}

TEST(DeleteLaterTest, LoopObjectDeletedOnItsOwnThreadEndsItsLoop) {
    struct Worker : EventLoopObject {
        explicit Worker(std::atomic<ThreadId>* destroyedOn) : m_destroyedOn(destroyedOn) {}
        ~Worker() override { *m_destroyedOn = CurrentThreadId(); }
        std::atomic<ThreadId>* m_destroyedOn;
    };
    std::atomic<ThreadId> destroyedOn{0};
    auto* worker = new Worker(&destroyedOn);
    const ThreadId loopThread = worker->OwnerThreadId();
    worker->DeleteLater();
    // Deletion happens on the loop thread after DeleteLater returns, so the test polls for it.
    ASSERT_TRUE(WaitUntil([&] { return destroyedOn != 0; }));
    EXPECT_EQ(destroyedOn, loopThread);
    // The loop's registry entry goes away asynchronously after the worker's deletion, so this is
    // polled as well.
    EXPECT_TRUE(WaitUntil([&] { return !EventLoopRegistry::instance().find(loopThread); }));
}

// ---- Timer ----

TEST(TimerTest, TimeoutFiresOnTheStartingThreadAndStartOnARunningTimerKeepsIt) {
    LoopReceiver loop;
    std::unique_ptr<Timer> timer;
    std::atomic<int> ticks{0};
    std::atomic<ThreadId> tickedOn{0};
    unsigned long long firstId = 0;
    unsigned long long secondId = 0;
    RunOn(loop, [&] {
        timer = std::make_unique<Timer>();
        // Timer is both sender and receiver, and its ticks run directly on the thread that emits
        // timeout.
        Connect(
            timer.get(), &Timer::timeout, timer.get(),
            [&] {
                tickedOn = CurrentThreadId();
                ++ticks;
            },
            DirectConnection);
        timer->Start(2);
        firstId = timer->TimerId();
        // The running timer keeps its 2 ms period and its id.
        timer->Start(60000);  // ignored: still the 2 ms timer
        secondId = timer->TimerId();
    });
    EXPECT_NE(firstId, 0u);
    EXPECT_EQ(secondId, firstId);
    // Three ticks prove it repeats rather than firing once.
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(tickedOn, loop.OwnerThreadId());

    unsigned long long restartedId = 0;
    RunOn(loop, [&] {
        timer->Stop();
        // Stop clears the id to zero, which is also the value of a timer that was never started.
        EXPECT_EQ(timer->TimerId(), 0u);
        timer->Start(60000);
        restartedId = timer->TimerId();
    });
    EXPECT_NE(restartedId, 0u);
    EXPECT_NE(restartedId, firstId);
    // Drain lets any tick already queued from the 2 ms timer run before the count is taken.
    Drain(loop);
    const int ticksAfterRestart = ticks;
    std::this_thread::sleep_for(30ms);
    // At 2 ms, 30 ms would give about fifteen more ticks.
    EXPECT_EQ(ticks, ticksAfterRestart);  // the new interval is a minute
    // The timer was created on the loop thread, so it is destroyed there too.
    RunOn(loop, [&] { timer.reset(); });
}

TEST(TimerTest, StopFromAnotherThreadStopsItOnItsOwnLoop) {
    LoopReceiver loop;
    auto timer = std::make_unique<Timer>();
    std::atomic<int> ticks{0};
    Object counter;
    Connect(
        timer.get(), &Timer::timeout, &counter, [&] { ++ticks; }, DirectConnection);
    // Started from inside the loop, so its ticks come from the loop thread while the counter is a
    // plain object on the test thread.
    RunOn(loop, [&] { timer->Start(1); });
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; }));
    timer->Stop();  // from the test thread, which has no loop
    const int ticksAtStop = ticks;
    timer.reset();  // safe here: no tick can follow Stop
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks, ticksAtStop);
}

TEST(TimerTest, StartWithoutALoopDoesNothing) {
    Timer timer;
    // The test thread has no loop, so the start leaves the id at zero.
    timer.Start(1);
    EXPECT_EQ(timer.TimerId(), 0u);
}

}  // namespace
}  // namespace winSignal
