// Posted and sent messages, timers and the message loop across threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "installer/testing/ui_test_driver.h"
#include "installer/ui/message_loop.h"

namespace {

using zu::installer::testing::UiTestDriver;

constexpr ui::UINT kMsgWork = ui::WM_USER + 1;
constexpr ui::UINT kMsgPayload = ui::WM_USER + 2;

struct Payload {
    explicit Payload(std::atomic<int>* freed) : freed(freed) {}
    ~Payload() { ++*freed; }
    std::atomic<int>* freed;
};

// A registered window without a surface: records what it receives on the owner thread.
class Recorder : public ui::MessageTarget {
public:
    Recorder() : hwnd(ui::RegisterWindowHandle(this)) {}
    ~Recorder() override { ui::UnregisterWindowHandle(hwnd); }

    ui::LRESULT DispatchWindowMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam) override {
        EXPECT_EQ(std::this_thread::get_id(), owner);
        if (msg == kMsgPayload) {
            std::unique_ptr<Payload> payload(reinterpret_cast<Payload*>(lParam));
        }
        received.push_back({msg, wParam});
        if (onMessage) {
            onMessage(msg, wParam);
        }
        return static_cast<ui::LRESULT>(wParam * 2);
    }

    std::thread::id owner = std::this_thread::get_id();
    ui::HWND hwnd;
    std::vector<std::pair<ui::UINT, ui::WPARAM>> received;
    std::function<void(ui::UINT, ui::WPARAM)> onMessage;
};

class MessageLoopTest : public ::testing::Test {
protected:
    void SetUp() override { zu::installer::testing::EnsureApplication(); }
};

TEST_F(MessageLoopTest, PostsFromManyThreadsArriveOnTheOwnerThreadInEachSendersOrder) {
    Recorder window;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ASSERT_TRUE(ui::PostMessageW(window.hwnd, kMsgWork, ui::WPARAM(t * 1000 + i), 0));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return window.received.size() == kThreads * kPerThread; }));
    std::vector<int> next(kThreads, 0);
    for (const auto& [msg, wParam] : window.received) {
        const int t = int(wParam) / 1000;
        EXPECT_EQ(int(wParam) % 1000, next[t]++) << "thread " << t;
    }
}

TEST_F(MessageLoopTest, SendFromAnotherThreadWaitsForTheResultAndSendOnTheOwnerThreadIsDirect) {
    Recorder window;
    EXPECT_EQ(ui::SendMessageW(window.hwnd, kMsgWork, 5, 0), 10);  // direct, no loop needed
    auto result =
        std::async(std::launch::async, [&] { return ui::SendMessageW(window.hwnd, kMsgWork, 21, 0); });
    ASSERT_TRUE(UiTestDriver::WaitUntil(
        [&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(result.get(), 42);
    ASSERT_EQ(window.received.size(), 2u);
}

TEST_F(MessageLoopTest, SendToAWindowDestroyedMeanwhileReturnsZero) {
    auto window = std::make_unique<Recorder>();
    const ui::HWND hwnd = window->hwnd;
    std::promise<void> sending;
    auto result = std::async(std::launch::async, [&] {
        sending.set_value();
        return ui::SendMessageW(hwnd, kMsgWork, 21, 0);
    });
    sending.get_future().wait();
    // Destroy the window while the sender waits (or before its send is queued): never a hang.
    window.reset();
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(ui::SendMessageW(hwnd, kMsgWork, 1, 0), 0);
    EXPECT_FALSE(ui::IsWindow(hwnd));
}

TEST_F(MessageLoopTest, SendersAreReleasedWhenTheOwnersLoopStops) {
    Recorder window;
    std::atomic<bool> queued{false};
    std::future<ui::LRESULT> result;
    // The loop handles nothing but the quit: the sender's message is still queued when it stops.
    QTimer::singleShot(0, [&] {
        result = std::async(std::launch::async, [&] {
            queued = true;
            return ui::SendMessageW(window.hwnd, kMsgWork, 3, 0);
        });
        while (!queued) {
            std::this_thread::yield();
        }
        ui::PostQuitMessage(7);
    });
    EXPECT_EQ(ui::RunMessageLoop(), 7);
    const ui::LRESULT r = result.get();
    // Either the send got in before the quit (6) or it was released with 0.
    EXPECT_TRUE(r == 0 || r == 6) << r;
    // After the loop stops, new sends and posts fail fast and free their payload.
    EXPECT_EQ(
        std::async(std::launch::async, [&] { return ui::SendMessageW(window.hwnd, kMsgWork, 3, 0); }).get(),
        0);
}

TEST_F(MessageLoopTest, PayloadOfAPostThatNoWindowReceivesIsFreed) {
    std::atomic<int> freed{0};
    auto window = std::make_unique<Recorder>();
    const ui::HWND hwnd = window->hwnd;
    // Delivered: the receiver frees it.
    ASSERT_TRUE(ui::PostOwnedMessage(hwnd, kMsgPayload, 0, std::make_unique<Payload>(&freed)));
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return freed == 1; }));
    // Queued for a window that dies before its turn: the registry frees it.
    std::thread([&] {
        ASSERT_TRUE(ui::PostOwnedMessage(hwnd, kMsgPayload, 0, std::make_unique<Payload>(&freed)));
    }).join();
    window.reset();
    EXPECT_EQ(freed, 2);
    // Posted to a dead handle: freed at once.
    EXPECT_FALSE(ui::PostOwnedMessage(hwnd, kMsgPayload, 0, std::make_unique<Payload>(&freed)));
    EXPECT_EQ(freed, 3);
}

TEST_F(MessageLoopTest, TimersTickOnTheOwnerThreadUntilKilledAndTimersSetFromOtherThreadsWork) {
    Recorder window;
    int ticks1 = 0;
    int ticks2 = 0;
    window.onMessage = [&](ui::UINT msg, ui::WPARAM id) {
        if (msg != ui::WM_TIMER) {
            return;
        }
        if (id == 1 && ++ticks1 == 3) {
            EXPECT_TRUE(ui::KillTimer(window.hwnd, 1));  // from inside its own tick
        }
        if (id == 2) {
            ++ticks2;
            EXPECT_TRUE(ui::KillTimer(window.hwnd, 2));
        }
    };
    EXPECT_EQ(ui::SetTimer(window.hwnd, 1, 5), 1u);
    std::thread([&] { EXPECT_EQ(ui::SetTimer(window.hwnd, 2, 5), 2u); }).join();
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return ticks1 == 3 && ticks2 == 1; }));
    // Both are dead: further waiting adds no ticks. A short run of the loop shows it.
    QTimer::singleShot(60, [] { ui::PostQuitMessage(0); });
    ui::RunMessageLoop();
    EXPECT_EQ(ticks1, 3);
    EXPECT_EQ(ticks2, 1);
    EXPECT_FALSE(ui::KillTimer(window.hwnd, 1));
    EXPECT_EQ(ui::SetTimer(0x7777, 1, 5), 0u);
}

TEST_F(MessageLoopTest, QuitPostedBeforeTheLoopEndsItAtOnceAndQueuedPostsRunFirst) {
    Recorder window;
    ASSERT_TRUE(ui::PostMessageW(window.hwnd, kMsgWork, 1, 0));
    window.onMessage = [](ui::UINT, ui::WPARAM) { ui::PostQuitMessage(3); };
    EXPECT_EQ(ui::RunMessageLoop(), 3);
    ASSERT_EQ(window.received.size(), 1u);
}

}  // namespace
