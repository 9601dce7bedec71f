// Weak callbacks and the toolkit's cancelable timers.
#include <gtest/gtest.h>

#include "installer/testing/ui_test_driver.h"
#include "installer/ui/timer_manager.h"
#include "installer/ui/weak_callback.h"

namespace {

using zu::installer::testing::UiTestDriver;

struct Owner : ui::SupportWeakCallback {};

// One call goes through before the owner is destroyed; afterwards the void callback does nothing
// and the int one returns int{}, which is 0.
TEST(WeakCallbackTest, DoesNothingOnceItsOwnerIsGoneAndReturnsADefault) {
    auto owner = std::make_unique<Owner>();
    int calls = 0;
    auto plain = owner->ToWeakCallback([&] { ++calls; });
    auto valued = owner->ToWeakCallback([&](int x) { return x + 1; });
    plain();
    EXPECT_EQ(valued(1), 2);
    owner.reset();
    plain();
    EXPECT_EQ(valued(1), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(plain.Expired());
}

// Two-millisecond timers: an endless one, one limited to two ticks, and a zero period that must be
// rejected.
TEST(WeakCallbackTest, CancelableTimerStopsWithItsOwnerAndAfterItsRepeatCount) {
    zu::installer::testing::EnsureApplication();
    auto owner = std::make_unique<Owner>();
    int endless = 0;
    int twice = 0;
    ASSERT_TRUE(ui::TimerManager::AddCancelableTimer(
        owner->GetWeakFlag(), [&] { ++endless; }, 2));
    ASSERT_TRUE(ui::TimerManager::AddCancelableTimer(
        owner->GetWeakFlag(), [&] { ++twice; }, 2, 2));
    EXPECT_FALSE(ui::TimerManager::AddCancelableTimer(
        owner->GetWeakFlag(), [] {}, 0));
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return endless >= 5; }));
    // The test expects the two-tick timer to have stopped at exactly 2 by the time the endless one
    // has ticked five times.
    EXPECT_EQ(twice, 2);
    owner.reset();
    const int atDeath = endless;
    int spins = 0;
    // Ten spins of the event loop after the owner dies: a timer that still fired would raise
    // endless, but each stops on seeing its expired token.
    EXPECT_TRUE(UiTestDriver::WaitUntil([&] { return ++spins > 10; }));
    EXPECT_EQ(endless, atDeath);
}

}  // namespace
