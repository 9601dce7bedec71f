// The QML-facing updater: its signals reach the GUI thread, resume only waits for the worker,
// and it can be destroyed in the middle of a run.
#include "launcher/update/updater/zu_updater.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

#include "launcher/foundation/winsignal/event_loop_registry.h"
#include "launcher/update/testing/game_update_test_support.h"
#include "zu/testing/deadline.h"

namespace zu {
namespace {

using namespace zu::testing;
using namespace std::chrono_literals;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "updater_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// The updater's results as a receiver on the GUI thread gets them (queued by Qt).
struct GuiReceiver {
    std::vector<QVariantList> progress;
    std::vector<QVariantList> failures;
    int finished = 0;
    std::vector<bool> onGuiThread;

    explicit GuiReceiver(ZuUpdater& updater) {
        auto here = [this] { onGuiThread.push_back(QThread::currentThread() == application().thread()); };
        QObject::connect(&updater, &ZuUpdater::progressChanged, &updater,
                         [this, here](int p, qlonglong done, qlonglong total, qlonglong speed, int status) {
                             here();
                             progress.push_back({p, done, total, speed, status});
                         });
        QObject::connect(&updater, &ZuUpdater::finished, &updater, [this, here] {
            here();
            ++finished;
        });
        QObject::connect(&updater, &ZuUpdater::failure, &updater, [this, here](int code, QString msg) {
            here();
            failures.push_back({code, msg});
        });
    }
    // Runs the GUI thread's events until `condition` holds; returns whether it did in time.
    bool waitFor(const std::function<bool()>& condition) {
        return WaitUntil([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }
};

class ZuUpdaterTest : public ::testing::Test, public GameUpdateFixture {
public:
    std::shared_ptr<UpdateRecorder> recorder = std::make_shared<UpdateRecorder>();
    void SetUp() override {
        application();
        ASSERT_TRUE(server.start(1));
    }
};

TEST_F(ZuUpdaterTest, ResultsArriveOnTheGuiThread) {
    ZuUpdater updater(options(recorder));
    GuiReceiver gui(updater);
    const QVariantMap file = srcEntry("a.bin", noise(3000, 1));
    emit updater.downloadGame(hosts(), {file});
    ASSERT_TRUE(gui.waitFor([&] { return gui.finished == 1; }));
    EXPECT_TRUE(gui.failures.empty());
    ASSERT_GE(gui.progress.size(), 3u);
    EXPECT_EQ(gui.progress.front(), (QVariantList{0, 0LL, 3000LL, 0LL, 4}));
    EXPECT_EQ(gui.progress.back(), (QVariantList{1000, 0LL, 0LL, 0LL, 3}));
    EXPECT_EQ(readFile(client / "a.bin"), noise(3000, 1));

    emit updater.updatePkgList("游戏修复", hosts(),
                               {GameUpdateFixture::entry("b", "x", "src", 1, 0, "src/none")});
    ASSERT_TRUE(gui.waitFor([&] { return !gui.failures.empty(); }));
    EXPECT_EQ(gui.failures.front(), (QVariantList{-1, QString::fromUtf8("网络错误，请重试。")}));
    // The run's last event follows its failure.
    EXPECT_TRUE(WaitUntil([&] {
        const auto events = recorder->eventsCopy();
        return events.back().first == 502550 &&
               events.back().second["download_type"] == QVariant(QString::fromUtf8("游戏修复"));
    }));
    EXPECT_EQ(std::count(gui.onGuiThread.begin(), gui.onGuiThread.end(), false), 0);
}

TEST_F(ZuUpdaterTest, ResumeWaitsForTheWorkerAndChangesNothing) {
    fs::create_directories(client);
    ZuUpdater updater(options(recorder));
    GuiReceiver gui(updater);
    emit updater.downloadGame(hosts(), {});
    emit updater.resume();
    // The start posted before resume has run to its end by now (an empty run ends at once).
    EXPECT_EQ(recorder->eventIds().size(), 5u);
    ASSERT_TRUE(gui.waitFor([&] { return gui.finished == 1; }));
    const size_t reports = gui.progress.size();
    emit updater.resume();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->eventIds().size(), 5u);
    EXPECT_EQ(gui.progress.size(), reports);
    EXPECT_EQ(gui.finished, 1);
}

TEST_F(ZuUpdaterTest, PauseStopsTheDownloadAndReports) {
    const QVariantMap file = slowSrcEntry("slow.bin", noise(500000, 2), 100000);
    ZuUpdater updater(options(recorder));
    GuiReceiver gui(updater);
    std::atomic<size_t> emitted{0};  // counted on the worker's thread as they are emitted
    QObject::connect(
        &updater, &ZuUpdater::progressChanged, &updater, [&] { ++emitted; }, Qt::DirectConnection);
    emit updater.downloadGame(hosts(), {file});
    ASSERT_TRUE(gui.waitFor([&] { return gui.progress.size() >= 3; }));
    emit updater.pause();
    emit updater.resume();  // waits until the pause has run
    EXPECT_TRUE(server.log().waitUntilIdle(zu::testing::kLongWait));
    const size_t reports = emitted.load();
    ASSERT_TRUE(gui.waitFor([&] { return gui.progress.size() == reports; }));
    const QVariantList last = gui.progress.back();
    EXPECT_EQ(last[3], 0LL);
    EXPECT_EQ(last[4], 1);
    EXPECT_EQ(gui.finished + gui.failures.size(), 0u);
}

TEST_F(ZuUpdaterTest, DestroyedInTheMiddleOfARun) {
    const QVariantMap file = slowSrcEntry("slow.bin", noise(500000, 3), 50000);
    {
        auto updater = std::make_unique<ZuUpdater>(options(recorder));
        emit updater->downloadGame(hosts(), {file});
        ASSERT_TRUE(server.log().waitForCount(1, zu::testing::kLongWait));
    }
    // The transfer stops with the updater, long before its 10 s at this rate.
    EXPECT_TRUE(server.log().waitUntilIdle(zu::testing::kLongWait));
    QCoreApplication::processEvents();
    // The worker goes on its own thread; it must be gone before the process winds down what
    // it still uses (the log).
    EXPECT_TRUE(winSignal::EventLoopRegistry::instance().waitUntilEmpty(zu::testing::kLongWait));
}

}  // namespace
}  // namespace zu
