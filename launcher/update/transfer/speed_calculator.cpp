/*
 * Samples a byte count on a timer. start stores the reader and its present value. Each timeout
 * pushes the increase since the last reading into a window of at most six. speed averages that
 * window, and stop clears all of it.
 */
#include "launcher/update/transfer/speed_calculator.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace zu {

SpeedCalculator::SpeedCalculator(std::chrono::milliseconds period) : m_period(period) {
    winSignal::Connect(
        &m_timer, &winSignal::Timer::timeout, this, [this] { onTimeout(); }, winSignal::AutoConnection);
}

SpeedCalculator::~SpeedCalculator() = default;

void SpeedCalculator::start(std::function<int64_t()> reader) {
    if (!reader)
        return;
    // A running timer is stopped before restarting.
    if (m_timer.TimerId() != 0)
        m_timer.Stop();
    m_samples.clear();
    m_lastValue = reader();
    m_reader = std::move(reader);
    m_timer.Start(static_cast<int>(m_period.count()));
}

void SpeedCalculator::stop() {
    if (m_timer.TimerId() != 0)
        m_timer.Stop();
    m_samples.clear();
    m_lastValue = 0;
    m_reader = nullptr;
}

void SpeedCalculator::onTimeout() {
    if (!m_reader) {
        stop();
        return;
    }
    const int64_t now = m_reader();
    // A falling count is kept as a zero increase rather than a negative one, so it cannot pull the
    // mean below zero.
    m_samples.push_back(std::max<int64_t>(now - m_lastValue, 0));
    if (m_samples.size() > kSamplesKept)
        m_samples.pop_front();
    m_lastValue = now;
}

int64_t SpeedCalculator::speed() const {
    if (m_samples.empty())
        return 0;
    int64_t sum = 0;
    for (int64_t sample : m_samples)
        sum += sample;
    // The mean is capped at the int32 maximum. For example, increases of 0 and 24000000000 would
    // otherwise average 12000000000.
    return std::min<int64_t>(sum / static_cast<int64_t>(m_samples.size()),
                             std::numeric_limits<int32_t>::max());
}

}  // namespace zu
