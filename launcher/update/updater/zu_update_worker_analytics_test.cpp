// The worker's events through the launcher's analytics manager, as the local analytics server
// receives them: the production path when no recording seam is given.
#include <QJsonObject>

#include <gtest/gtest.h>

#include "launcher/tracking/data_track_manager.h"
#include "launcher/tracking/testing/tracking_test_support.h"
#include "launcher/update/testing/game_update_test_support.h"
#include "zu/testing/deadline.h"

namespace zu {
namespace {

using namespace zu::testing;
using namespace std::chrono_literals;

// Sends the worker's events through the process-wide DataTrackManager rather than a recorder, and
// checks what the local analytics server in analytics receives; the file server comes from
// GameUpdateFixture.
class UpdateWorkerAnalyticsTest : public ::testing::Test, public GameUpdateFixture {
public:
    testsupport::LocalAnalyticsServer analytics;

    void SetUp() override {
        testsupport::ensureApplication();
        // The manager is created and initialised before each test and destroyed in TearDown, so
        // each test starts from a fresh instance.
        DataTrackManager::Create();
        DataTrackManager::Init(testsupport::storageFolder(), {{"dataAppId", 100311}}, true);
        ASSERT_TRUE(server.start(1));
    }
    void TearDown() override { DataTrackManager::instance()->Destroy(); }
};

TEST_F(UpdateWorkerAnalyticsTest, RunEventsReachTheAnalyticsServerInOrder) {
    ZuUpdateWorker::Options o = options(nullptr);
    o.track = nullptr;  // the process's DataTrackManager
    auto* worker = new ZuUpdateWorker(o);
    // Atomic because the direct connection runs the slot on the thread that emits finished, while
    // the test thread polls the count.
    std::atomic<int> finished{0};
    winSignal::Connect(
        worker, &ZuUpdateWorker::finished, worker, [&] { ++finished; }, winSignal::DirectConnection);
    const QVariantList h = hosts();
    const QVariantList pkgList{srcEntry("a.bin", noise(4000, 1))};
    worker->InvokeMethod([worker, h, pkgList] { worker->startDownloadGame(h, pkgList); },
                         winSignal::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
    // The token is taken before DeleteLater, and its expiry shows the worker is destroyed before
    // the server's records are read.
    const auto token = worker->LifeToken();
    worker->DeleteLater();
    ASSERT_TRUE(WaitUntil([&] { return token.expired(); }));

    // Start, at least milestone 1, download result, copy start, run result, copy result.
    ASSERT_TRUE(analytics.server().waitForRecords(6, zu::testing::kLongWait));
    std::vector<QJsonObject> records;
    for (const std::string& text : analytics.server().records())
        records.push_back(testsupport::parseRecord(text));
    ASSERT_GE(records.size(), 6u);
    // at(i) gives the properties object of record i.
    auto at = [&](size_t i) { return records[i]["properties"].toObject(); };
    EXPECT_EQ(records[0]["event"].toString(), "502549");
    EXPECT_EQ(at(0)["download_type"].toString(), QString::fromUtf8("游戏下载"));
    EXPECT_EQ(records[1]["event"].toString(), "501471");
    EXPECT_EQ(at(1)["process"].toInt(), 1);
    EXPECT_TRUE(at(1)["speed"].isDouble());
    // The 4000-byte total is far below a hundredth of the unit it is written in, so its
    // two-decimal text is 0.00.
    EXPECT_EQ(at(1)["total_size"].toString(), "0.00");
    // How many milestone records arrive depends on how the bytes came in, so the last four events
    // are indexed from the end.
    const size_t n = records.size();
    EXPECT_EQ(records[n - 4]["event"].toString(), "502550");
    EXPECT_EQ(at(n - 4)["result"].toString(), "1");
    EXPECT_EQ(records[n - 3]["event"].toString(), "501470");
    EXPECT_EQ(records[n - 2]["event"].toString(), "501468");
    EXPECT_EQ(at(n - 2)["type"].toString(), QString::fromUtf8("游戏下载"));
    EXPECT_EQ(records[n - 1]["event"].toString(), "501469");
    EXPECT_EQ(at(n - 1)["result"].toString(), "1");
}

}  // namespace
}  // namespace zu
