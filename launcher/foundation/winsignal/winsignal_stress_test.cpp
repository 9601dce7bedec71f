// Several threads post, send, emit, connect, disconnect and create loops at once; the
// sanitizer builds run this too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "launcher/foundation/winsignal/testing/winsignal_test_support.h"
#include "launcher/foundation/winsignal/winsignal.h"

namespace winSignal {
namespace {

using testing::WaitUntil;

// Six producers push 3000 numbered calls each; every 500th call (i = 0, 500, ..., 2500) is sent
// and waits, the rest are posted, so blocking and queued calls interleave on one queue.
TEST(WinSignalStressTest, ManyProducersPostAndSendInOrderPerProducer) {
    constexpr int kProducers = 6;
    constexpr int kCalls = 3000;
    EventLoopObject object;
    auto loop = testing::LoopOf(object);
    // Needs no lock because only calls running on the loop thread read or write it.
    std::vector<int> lastSeen(kProducers, -1);  // touched only on the loop thread
    std::atomic<int> outOfOrder{0};
    std::atomic<int> total{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kCalls; ++i) {
                auto call = [&, p, i] {
                    // A call counts as out of order when its producer's previous call has not run
                    // yet; producer 2's call 7 expects lastSeen[2] to be 6.
                    if (lastSeen[p] != i - 1)
                        ++outOfOrder;
                    lastSeen[p] = i;
                    ++total;
                };
                if (i % 500 == 0) {
                    loop->SendCall(call);
                } else {
                    loop->PostCall(call);
                }
            }
        });
    }
    for (auto& producer : producers)
        producer.join();
    // Returns only once the loop has run it, after every call the joined producers queued before,
    // so the counts below are final.
    loop->SendCall([] {});
    EXPECT_EQ(total, kProducers * kCalls);
    EXPECT_EQ(outOfOrder, 0);
}

class Source : public Object {
public:
    Signal<int> value;
};

template <int N>
void ConnectCounter(Source* source, Object* receiver, std::atomic<long>* sum, ConnectionType type) {
    // Every delivery path adds the emitted value to the shared atomic sum, so any arriving
    // delivery is seen.
    Connect(
        source, &Source::value, receiver, [sum](int v) { *sum += v; }, type);
}

// Three threads emit without pause while 150 rounds connect a new loop receiver through queued,
// auto and blocking queued connections and a plain object through a direct one, then tear them
// down.
TEST(WinSignalStressTest, EmittersRaceWithReceiversComingAndGoing) {
    Source source;
    std::atomic<long> sum{0};
    std::atomic<bool> stop{false};
    int stalledRounds = 0;
    std::vector<ThreadId> deferredLoops;
    std::vector<std::thread> emitters;
    for (int e = 0; e < 3; ++e) {
        emitters.emplace_back([&] {
            while (!stop)
                source.value.Emit(1);
        });
    }
    for (int round = 0; round < 150; ++round) {
        auto receiver = new EventLoopObject();
        ConnectCounter<0>(&source, receiver, &sum, QueuedConnection);
        ConnectCounter<1>(&source, receiver, &sum, AutoConnection);
        ConnectCounter<2>(&source, receiver, &sum, BlockingQueuedConnection);
        auto plain = std::make_unique<Object>();
        ConnectCounter<3>(&source, plain.get(), &sum, DirectConnection);
        // Tear down only once deliveries flow, so every round overlaps with running emits.
        const long before = sum.load();
        // Needs at least four more deliveries; a round where they never come within the wait
        // counts as stalled.
        if (!WaitUntil([&] { return sum.load() > before + 3; }))
            ++stalledRounds;
        // Even rounds delete through the receiver's loop and odd rounds delete at once, so both
        // teardown paths race with running emits.
        if (round % 2 == 0) {
            // The loop's thread id is taken before DeleteLater, after which the receiver may
            // already be gone.
            deferredLoops.push_back(receiver->OwnerThreadId());
            receiver->DeleteLater();
        } else {
            delete receiver;
        }
        plain->DisconnectAll();
    }
    // Emitters stop only after the last round, so every teardown overlapped live emits.
    stop = true;
    for (auto& emitter : emitters)
        emitter.join();
    EXPECT_EQ(stalledRounds, 0);
    // Deliveries still queued to receivers deleted later write to `sum`: let those loops end.
    for (ThreadId loopThread : deferredLoops) {
        EXPECT_TRUE(WaitUntil([&] { return !EventLoopRegistry::instance().find(loopThread); }));
    }
}

// Four threads each make 100 loop objects and queue one call on each; every third goes through
// DeleteLater, the rest are destroyed when the unique_ptr leaves scope.
TEST(WinSignalStressTest, LoopObjectsCreatedAndDestroyedFromSeveralThreads) {
    const int before = testing::BusyThreadCount();
    std::vector<std::thread> makers;
    std::atomic<int> ran{0};
    for (int t = 0; t < 4; ++t) {
        makers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                auto object = std::make_unique<EventLoopObject>();
                object->InvokeMethod([&] { ++ran; }, QueuedConnection);
                // For i from 0 to 99 this picks 34 objects per thread; release hands ownership to
                // DeleteLater.
                if (i % 3 == 0) {
                    object.release()->DeleteLater();
                }
            }
        });
    }
    for (auto& maker : makers)
        maker.join();
    // BusyThreadCount leaves out idle spares, so returning to the baseline means every loop thread
    // has ended or parked.
    EXPECT_TRUE(WaitUntil([&] { return testing::BusyThreadCount() <= before; }));
    // Four threads times 100 objects gives 400 queued calls, each of which must run whichever way
    // its object is destroyed.
    EXPECT_EQ(ran, 400);  // the destructor lets earlier calls run first
}

}  // namespace
}  // namespace winSignal
