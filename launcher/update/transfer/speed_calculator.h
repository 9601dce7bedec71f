#pragma once
// Bytes-per-second meter: every period it samples a growing byte count and reports the mean
// of the last six increases.
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>

#include "launcher/foundation/winsignal/winsignal.h"

namespace zu {

class SpeedCalculator : public winSignal::Object {
public:
    // A stopped meter that samples every `period` once started (one second in the product, so
    // speed() is in bytes per second). Construct, start and delete on one loop thread.
    explicit SpeedCalculator(std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    ~SpeedCalculator() override;

    // Starts sampling `reader` on the calling thread's loop, counting from its present value
    // (bytes that were there before do not count as speed). An empty reader does nothing.
    // No I/O; the owning loop thread.
    void start(std::function<int64_t()> reader);

    // Stops sampling and forgets the samples and the reader. No I/O; the owning loop thread.
    void stop();

    // Returns the mean of the last six samples (0 without samples), at most 2147483647.
    // No I/O; the owning loop thread.
    int64_t speed() const;

    // Takes one sample; the timer calls it every period (public so tests can sample at will).
    // No I/O; the owning loop thread.
    void onTimeout();

private:
    static constexpr size_t kSamplesKept = 6;

    winSignal::Timer m_timer;
    std::list<int64_t> m_samples;
    int64_t m_lastValue = 0;
    std::function<int64_t()> m_reader;
    const std::chrono::milliseconds m_period;
};

}  // namespace zu
