/*
 * Drives SpeedCalculator on its own loop thread through RunOn. The fixture's meter has a one-hour
 * period, so its timer does not fire within a test. Every sample comes from an explicit onTimeout
 * call, with the reader returning an atomic that the test sets. The last test uses a 10 ms period
 * to exercise the real timer.
 */
#include "launcher/update/transfer/speed_calculator.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "launcher/foundation/winsignal/testing/winsignal_test_support.h"

namespace zu {
namespace {

using namespace std::chrono_literals;
using winSignal::testing::RunOn;

// A loop thread for the meter, which must live on one.
class MeterHost : public winSignal::EventLoopObject {};

class SpeedCalculatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The meter is created and deleted inside RunOn because it must be constructed, used and
        // destroyed on one loop thread.
        RunOn(m_host, [this] { m_meter = new SpeedCalculator(std::chrono::hours(1)); });
    }
    void TearDown() override {
        RunOn(m_host, [this] { delete m_meter; });
    }
    // Starts the meter with a reader of `value`.
    void startAt(int64_t initial) {
        m_value = initial;
        RunOn(m_host, [this] { m_meter->start([this] { return m_value.load(); }); });
    }
    // Sets the count to `value` and takes one sample.
    void sampleAt(int64_t value) {
        m_value = value;
        RunOn(m_host, [this] { m_meter->onTimeout(); });
    }
    int64_t speed() {
        int64_t result = 0;
        RunOn(m_host, [&] { result = m_meter->speed(); });
        return result;
    }

    MeterHost m_host;
    SpeedCalculator* m_meter = nullptr;
    // Atomic because the reader runs on the loop thread while the test thread writes the value.
    std::atomic<int64_t> m_value{0};
};

TEST_F(SpeedCalculatorTest, AveragesTheLastSixSamples) {
    startAt(0);
    EXPECT_EQ(speed(), 0);
    // Increases 100, 200, ..., 800: the last six are 300..800.
    int64_t total = 0;
    for (int64_t step = 1; step <= 8; ++step)
        sampleAt(total += step * 100);
    // Eight increases of 100 to 800 leave 300 to 800 in the window: 2700 / 6 = 450.
    EXPECT_EQ(speed(), (300 + 400 + 500 + 600 + 700 + 800) / 6);

    sampleAt(total + 1);  // integer division of the sum
    // The oldest sample, 300, drops out and the new increase is 1: the sum is 3001, and 3001 / 6 =
    // 500 in integer division.
    EXPECT_EQ(speed(), (400 + 500 + 600 + 700 + 800 + 1) / 6);
}

TEST_F(SpeedCalculatorTest, BytesPresentAtStartAreNotSpeed) {
    startAt(1000000);  // a resumed download
    sampleAt(1000500);
    EXPECT_EQ(speed(), 500);
}

TEST_F(SpeedCalculatorTest, FallingCountsCountAsZeroAndHugeSpeedsAreCapped) {
    startAt(1000);
    sampleAt(400);
    EXPECT_EQ(speed(), 0);
    // The window now holds 0 and 24000000000. Their mean, 12000000000, is cut to 2147483647.
    sampleAt(400 + 6 * 4000000000LL);
    EXPECT_EQ(speed(), 2147483647);
}

TEST_F(SpeedCalculatorTest, StopForgetsEverythingAndSamplingWithoutReaderStaysIdle) {
    startAt(0);
    sampleAt(600);
    RunOn(m_host, [this] { m_meter->stop(); });
    EXPECT_EQ(speed(), 0);
    sampleAt(1200);  // no reader: nothing is sampled
    EXPECT_EQ(speed(), 0);
    RunOn(m_host, [this] { m_meter->start({}); });  // an empty reader is ignored
    sampleAt(1800);
    EXPECT_EQ(speed(), 0);
}

TEST(SpeedCalculatorTimerTest, TheTimerSamplesEveryPeriodOnItsLoop) {
    MeterHost host;
    SpeedCalculator* meter = nullptr;
    std::atomic<int> reads{0};
    RunOn(host, [&] {
        meter = new SpeedCalculator(10ms);
        // Each read adds 50, and start takes the first read itself, so every sample the timer
        // takes is an increase of exactly 50.
        meter->start([&reads] { return static_cast<int64_t>(++reads) * 50; });
    });
    EXPECT_TRUE(winSignal::testing::WaitUntil([&] { return reads.load() >= 5; }));
    int64_t speed = 0;
    RunOn(host, [&] {
        speed = meter->speed();
        delete meter;
    });
    EXPECT_EQ(speed, 50);
}

}  // namespace
}  // namespace zu
