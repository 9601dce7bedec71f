// winSignal against a plain mutex + condition-variable queue, measured in one run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "launcher/foundation/winsignal/winsignal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the wall time in seconds from start to now on the monotonic clock; callers multiply by
// 1e6 or 1e9 for micro- or nanoseconds.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The baseline: one consumer thread, one call taken per wake-up check.
class PlainQueue {
public:
    // m_thread is declared last, so the mutex, condition variable and deque are constructed before
    // Run starts on the new thread.
    PlainQueue() : m_thread([this] { Run(); }) {}
    ~PlainQueue() {
        // An empty function is the stop sentinel: Run returns on it after running every call
        // queued before it, and join waits for that.
        Post(nullptr);
        m_thread.join();
    }
    void Post(std::function<void()> call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
        // notify_one is enough because Run is the only waiter on m_cv.
        m_cv.notify_one();
    }
    void Send(std::function<void()> call) {
        std::mutex doneMutex;
        std::condition_variable doneCv;
        bool done = false;
        // The locals and call are captured by reference. This holds only because Send blocks below
        // until the consumer sets done, so they outlive the posted call.
        Post([&] {
            call();
            std::lock_guard<std::mutex> lock(doneMutex);
            done = true;
            doneCv.notify_one();
        });
        std::unique_lock<std::mutex> lock(doneMutex);
        // The predicate wait covers spurious wake-ups and a notify that lands before the wait
        // begins.
        doneCv.wait(lock, [&] { return done; });
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // Takes one call per lock, so producers can keep appending while that call runs
                // outside the lock.
                m_cv.wait(lock, [this] { return !m_calls.empty(); });
                call = std::move(m_calls.front());
                m_calls.pop_front();
            }
            if (!call)
                return;
            call();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_calls;
    std::thread m_thread;
};

// Posts `perProducer` calls from each of `producers` threads; returns calls per second until
// the consumer has run them all.
template <class PostFn>
double PostRate(int producers, int perProducer, PostFn post) {
    // Each posted call increments ran; relaxed order is enough because only the final count is
    // compared.
    std::atomic<long> ran{0};
    // For example, 4 producers times 500000 posts each give 2000000 calls.
    const long total = static_cast<long>(producers) * perProducer;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < perProducer; ++i)
                post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
        });
    }
    for (auto& t : threads)
        t.join();
    // Joining the producers only ends posting. Spinning until ran reaches total adds the
    // consumer's backlog, so the rate covers both enqueue and execution.
    while (ran.load() < total)
        std::this_thread::yield();
    return total / SecondsSince(start);
}

// Round-trip latency summary, all in microseconds.
struct Latency {
    double meanUs, p50Us, p99Us;
};

template <class SendFn>
void RoundTrip(int rounds, std::vector<double>* samples, SendFn send) {
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        // Each sample times one blocking send of an empty call: enqueue, wake-up, run and reply.
        send([] {});
        samples->push_back(SecondsSince(start) * 1e6);
    }
}

Latency Summarize(std::vector<double> samples) {
    // The copy taken by value is sorted so percentiles are picked by index. With 50000 samples,
    // p50 is element 25000 and p99 is element 49500.
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    const std::size_t n = samples.size();
    return {sum / n, samples[n / 2], samples[n * 99 / 100]};
}

// Minimal emitter: an Object that carries one int signal for the emit measure.
class Source : public winSignal::Object {
public:
    winSignal::Signal<int> value;
};

// Nanoseconds per emit of a signal with `handlers` direct handlers (one receiver each).
double EmitCost(int handlers, int emits) {
    Source source;
    // Receivers live in this vector until return, so each connection's receiver outlives the
    // emits.
    std::vector<std::unique_ptr<winSignal::Object>> receivers;
    // The volatile sink keeps each handler's read-modify-write from being optimised away, here and
    // in the plain loop.
    volatile long sink = 0;
    for (int h = 0; h < handlers; ++h) {
        receivers.push_back(std::make_unique<winSignal::Object>());
        winSignal::Connect(
            &source, &Source::value, receivers.back().get(), [&sink](int v) { sink = sink + v; },
            winSignal::DirectConnection);
    }
    const auto start = Clock::now();
    for (int i = 0; i < emits; ++i)
        source.value.Emit(i);
    // Time is divided by emits, not by handler calls, so with 64 handlers this is the cost of one
    // emit reaching all 64.
    return SecondsSince(start) * 1e9 / emits;
}

double PlainCallCost(int handlers, int emits) {
    // The baseline for EmitCost calls the same handler bodies directly through std::function in a
    // loop.
    std::vector<std::function<void(int)>> functions;
    volatile long sink = 0;
    for (int h = 0; h < handlers; ++h)
        functions.emplace_back([&sink](int v) { sink = sink + v; });
    const auto start = Clock::now();
    for (int i = 0; i < emits; ++i) {
        for (auto& f : functions)
            f(i);
    }
    return SecondsSince(start) * 1e9 / emits;
}

}  // namespace

int main(int argc, char** argv) {
    // --quick cuts every count tenfold.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int posts = quick ? 200000 : 2000000;
    const int rounds = quick ? 5000 : 50000;
    const int cycles = quick ? 500 : 5000;
    const int emits = quick ? 200000 : 2000000;

    std::printf("winSignal benchmark%s (baseline: std::mutex + condition_variable queue)\n\n",
                quick ? " (quick)" : "");
    std::printf("%-34s %16s %16s %8s\n", "measure", "winSignal", "baseline", "ratio");

    // Each figure is the best of several alternating runs: the machine is shared, and the
    // best run is the one least disturbed by others.
    const int repeats = 3;
    for (int producers : {1, 4}) {
        double ours = 0;
        double plain = 0;
        // Each repeat runs winSignal, then the baseline, and keeps the larger rate of each.
        for (int r = 0; r < repeats; ++r) {
            {
                // The inner braces destroy the EventLoopObject before the baseline queue is built.
                // loop is the event loop the registry holds for the object's owner thread.
                winSignal::EventLoopObject object;
                auto loop = winSignal::EventLoopRegistry::instance().find(object.OwnerThreadId());
                ours = std::max(ours, PostRate(producers, posts / producers, [&](std::function<void()> f) {
                                    loop->PostCall(std::move(f));
                                }));
            }
            PlainQueue queue;
            plain = std::max(plain, PostRate(producers, posts / producers,
                                             [&](std::function<void()> f) { queue.Post(std::move(f)); }));
        }
        // The padding width drops from 16 to 15 when the plural s is added, so both rows have the
        // same length.
        std::printf("posts/s, %d producer%s %*s %16.0f %16.0f %8.2f\n", producers, producers > 1 ? "s" : "",
                    producers > 1 ? 15 : 16, "", ours, plain, ours / plain);
    }

    {
        // Alternate blocks of round trips so both queues see the same machine conditions.
        winSignal::EventLoopObject object;
        auto loop = winSignal::EventLoopRegistry::instance().find(object.OwnerThreadId());
        PlainQueue queue;
        std::vector<double> oursSamples;
        std::vector<double> plainSamples;
        // The full run has 50 blocks of 1000 (quick has 5), and each block alternates between the
        // two queues.
        for (int done = 0; done < rounds; done += 1000) {
            RoundTrip(1000, &oursSamples, [&](std::function<void()> f) { loop->SendCall(std::move(f)); });
            RoundTrip(1000, &plainSamples, [&](std::function<void()> f) { queue.Send(std::move(f)); });
        }
        const Latency ours = Summarize(oursSamples);
        const Latency plain = Summarize(plainSamples);
        std::printf("%-34s %16.2f %16.2f %8.2f\n", "SendCall round trip, mean us", ours.meanUs, plain.meanUs,
                    ours.meanUs / plain.meanUs);
        std::printf("%-34s %16.2f %16.2f %8.2f\n", "SendCall round trip, p50 us", ours.p50Us, plain.p50Us,
                    ours.p50Us / plain.p50Us);
        std::printf("%-34s %16.2f %16.2f %8.2f\n", "SendCall round trip, p99 us", ours.p99Us, plain.p99Us,
                    ours.p99Us / plain.p99Us);
    }

    {
        double ours = 0;
        double plain = 0;
        for (int r = 0; r < repeats; ++r) {
            auto start = Clock::now();
            // Each iteration constructs and destroys one object; for the baseline, that includes
            // starting and joining its thread.
            for (int i = 0; i < cycles; ++i)
                winSignal::EventLoopObject object;
            ours = std::max(ours, cycles / SecondsSince(start));
            start = Clock::now();
            for (int i = 0; i < cycles; ++i)
                PlainQueue queue;
            plain = std::max(plain, cycles / SecondsSince(start));
        }
        std::printf("%-34s %16.0f %16.0f %8.2f\n", "loop create+destroy/s", ours, plain, ours / plain);
    }

    for (int handlers : {1, 8, 64}) {
        // Dividing emits by handlers keeps total handler calls near emits: 2000000 / 64 = 31250
        // emits.
        const int n = emits / handlers;
        // Costs keep the minimum, so they start from a huge value that any measured run replaces.
        double ours = 1e18;
        double plain = 1e18;
        for (int r = 0; r < repeats; ++r) {
            ours = std::min(ours, EmitCost(handlers, n));
            plain = std::min(plain, PlainCallCost(handlers, n));
        }
        // For costs, a ratio above 1 means winSignal is slower, the reverse of the rate rows.
        std::printf("emit, %2d direct handlers, ns %*s %16.1f %16.1f %8.2f\n", handlers, 7, "", ours, plain,
                    ours / plain);
    }
    return 0;
}
