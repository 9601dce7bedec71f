/*
 * Tests the tracking manager end to end against a local analytics server. Each case creates a
 * manager in SetUp, starts it through start(), tracks events, and then reads what the server
 * received or what the log captured. A worker thread and an upload pool deliver records
 * asynchronously, so every check first waits for a server record count or a log line within the
 * long deadline. The cases cover the full property set, base-key filtering, server-time
 * correction, the drop of events before Init, per-thread ordering, the 200-record staging limit
 * after an outage, and the order in which Destroy shuts things down.
 */
#include "launcher/tracking/data_track_manager.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

#include <chrono>
#include <thread>

#include "analytics/analytics_kit.h"
#include "launcher/foundation/device_util.h"
#include "launcher/tracking/testing/tracking_test_support.h"
#include "launcher/tracking/zu_sensors_wrap.h"
#include "zu/testing/deadline.h"

namespace zu {
namespace {

using namespace std::chrono_literals;
using testsupport::parseRecord;

// Common properties handed to Init. InitSuperProperties lays them over the machine values, so a
// case can replace a machine key by inserting it here, as the first case does with cpu. dataAppId
// is a qlonglong so it becomes an integer in the record, and it also selects the analytics base
// URL.
QVariantMap commonProperties() {
    return QVariantMap{{"dataAppId", qlonglong(100311)},
                       {"platformId", "300"},
                       {"platformIdSecond", "1"},
                       {"cochannelId", "300"},
                       {"gameVersionName", "1.2.1"},
                       {"gameVersionCode", "1.2.1"},
                       {"cbtVersion", "3"}};
}

// Matches the logTime form the worker writes: a four-digit year, two-digit fields and three-digit
// milliseconds. The static regex is compiled once per process.
bool isLogTime(const QString& text) {
    static const QRegularExpression form("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}$");
    return form.match(text).hasMatch();
}

// A started manager against the local analytics server; it is deleted before the server stops.
class Tracking : public ::testing::Test {
protected:
    // ensureApplication must run before Create so the manager and the settings have an application
    // object. The assert stops the case before any manager call if Create made no instance.
    void SetUp() override {
        testsupport::ensureApplication();
        DataTrackManager::Create();
        manager = DataTrackManager::instance();
        ASSERT_NE(manager, nullptr);
    }
    // Deleting the manager (its destructor destroys it) lets the next case's Create start a
    // fresh one; a manager whose worker has stopped records nothing.
    void TearDown() override { delete DataTrackManager::instance(); }
    // The trace id and screen values are set before Init because InitSuperProperties reads both
    // from the manager while it builds the super properties.
    void start(const QVariantMap& common = commonProperties()) {
        manager->setTraceId("trace-0001");
        manager->setScreenProperties({144, 2560, 1440});
        DataTrackManager::Init(testsupport::storageFolder(), common, true);
    }
    // Waits until the worker has handed `eventId` to the wrapper.
    bool waitUntilRecorded(const QString& eventId) {
        // Matches the debug line that SensorsTrack writes before handing the event to the kit.
        // Success means the worker reached the event, not that the event was uploaded.
        return log.waitFor("zu_data_track Track event_id : " + eventId + ", properties",
                           zu::testing::kLongWait);
    }
    // Parses each record the server holds, in the order records() returns them. A record that does
    // not parse becomes an empty object.
    std::vector<QJsonObject> delivered() const {
        std::vector<QJsonObject> records;
        for (const auto& text : local.server().records())
            records.push_back(parseRecord(text));
        return records;
    }

    // Declared first so it is destroyed last, after the server, and keeps capturing messages while
    // the server stops.
    testsupport::LogCapture log;
    // Mutable so that delivered(), a const method, can call the non-const server().
    mutable testsupport::LocalAnalyticsServer local;
    DataTrackManager* manager = nullptr;
};

TEST_F(Tracking, StartEventCarriesMachineCommonAndEventProperties) {
    QVariantMap common = commonProperties();
    common.insert("cpu", "configured cpu");  // a common property replaces the machine's value
    start(common);
    // Taken just before track, so the record's own time should fall within 10 s of it.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    manager->track(qint64(501476));
    ASSERT_TRUE(local.server().waitForRecords(1, zu::testing::kLongWait));
    const QJsonObject record = delivered().at(0);

    EXPECT_EQ(record["event"].toString(), "501476");
    EXPECT_EQ(record["type"].toString(), "track");
    EXPECT_EQ(record["distinct_id"].toString(), DeviceUtil::getDeviceId());
    EXPECT_NEAR(record["time"].toVariant().toLongLong(), before, 10000);
    const QJsonObject p = record["properties"].toObject();
    const QStringList expectedKeys = {"topicId",
                                      "topicName",
                                      "terminal",
                                      "staticsSdkVersion",
                                      "imei",
                                      "phoneModel",
                                      "phoneSysVersion",
                                      "densityDpi",
                                      "displayScreenWidth",
                                      "displayScreenHeight",
                                      "uuid",
                                      "hard_disk_serial",
                                      "cpu",
                                      "os_bit",
                                      "ram",
                                      "gpu",
                                      "traceid",
                                      "dataAppId",
                                      "platformId",
                                      "platformIdSecond",
                                      "cochannelId",
                                      "gameVersionName",
                                      "gameVersionCode",
                                      "cbtVersion",
                                      "logTime",
                                      "eventId"};
    // Sorting both lists and joining them puts the whole key set in one failure message and
    // catches missing and extra keys alike.
    QStringList keys = p.keys();
    keys.sort();
    QStringList sortedExpected = expectedKeys;
    sortedExpected.sort();
    EXPECT_EQ(keys.join(",").toStdString(), sortedExpected.join(",").toStdString());
    EXPECT_EQ(p["dataAppId"].toVariant().toLongLong(), 100311);
    EXPECT_EQ(p["platformId"].toString(), "300");
    EXPECT_EQ(p["platformIdSecond"].toString(), "1");
    EXPECT_EQ(p["cochannelId"].toString(), "300");
    EXPECT_EQ(p["gameVersionName"].toString(), "1.2.1");
    EXPECT_EQ(p["gameVersionCode"].toString(), "1.2.1");
    EXPECT_EQ(p["cbtVersion"].toString(), "3");
    EXPECT_EQ(p["cpu"].toString(), "configured cpu");
    // The screen values handed over from the GUI thread, never read on the worker thread.
    EXPECT_EQ(p["densityDpi"].toInt(), 144);
    EXPECT_EQ(p["displayScreenWidth"].toInt(), 2560);
    EXPECT_EQ(p["displayScreenHeight"].toInt(), 1440);
    EXPECT_EQ(p["phoneSysVersion"].toString(), "10.0.19045");  // the stood-in system's, not Linux's
    EXPECT_EQ(p["topicId"].toInt(), 17);
    EXPECT_EQ(p["topicName"].toString(), "ods_event_record");
    EXPECT_EQ(p["terminal"].toInt(), 4);
    EXPECT_EQ(p["staticsSdkVersion"].toString(), "1.0.0");
    // Both values come from DeviceUtil::getDeviceId. Init takes the kit's distinct id from the
    // imei super property.
    EXPECT_EQ(p["imei"].toString(), record["distinct_id"].toString());
    EXPECT_EQ(p["uuid"].toString(), DeviceUtil::uniqueUuid());
    EXPECT_EQ(p["traceid"].toString(), "trace-0001");
    EXPECT_TRUE(p["ram"].toString().endsWith("GB")) << p["ram"].toString().toStdString();
    EXPECT_EQ(p["eventId"].toString(), "501476");
    EXPECT_TRUE(isLogTime(p["logTime"].toString())) << p["logTime"].toString().toStdString();
}

// Only exact, case-sensitive base keys are dropped. IP, logTime and eventId are dropped here,
// while ip, file_id, type and traceid are kept. The worker then writes its own logTime and eventId
// over the dropped ones.
TEST_F(Tracking, BaseKeysOfTheEventAreDroppedAndLogged) {
    start();
    manager->track(QStringLiteral("501471"), QVariantMap{{"IP", "x"},
                                                         {"type", QString::fromUtf8("游戏下载")},
                                                         {"logTime", "bogus"},
                                                         {"eventId", "bogus"},
                                                         {"ip", "lower case is no base key"},
                                                         {"file_id", "contains one"},
                                                         {"traceid", "own trace"}});
    ASSERT_TRUE(local.server().waitForRecords(1, zu::testing::kLongWait));
    const QJsonObject p = delivered().at(0)["properties"].toObject();
    EXPECT_FALSE(p.contains("IP"));
    EXPECT_EQ(p["type"].toString(), QString::fromUtf8("游戏下载"));
    EXPECT_EQ(p["ip"].toString(), "lower case is no base key");
    EXPECT_EQ(p["file_id"].toString(), "contains one");
    EXPECT_EQ(p["traceid"].toString(), "own trace");  // an event value wins over a super property
    EXPECT_EQ(p["eventId"].toString(), "501471");
    EXPECT_TRUE(isLogTime(p["logTime"].toString()));
    // The worker writes one info line for each dropped key, naming the key and the event id.
    for (const char* key : {"IP", "logTime", "eventId"}) {
        EXPECT_TRUE(
            log.contains(QStringLiteral("Key %1 in Properties of Data Track Event [501471] is invalid, "
                                        "conflict to Base key, will be ignored!")
                             .arg(key)))
            << key;
    }
    // A kept key writes no such line.
    EXPECT_FALSE(log.contains("Key ip in"));
}

// The server reports a clock one hour ahead. CorrectTime stores that difference and the worker
// adds it to logTime.
TEST_F(Tracking, LogTimeFollowsTheServerClock) {
    local.server().setServerTimeOffset(3600000ms);
    start();
    // CorrectTime runs on the pool, so the case waits for its final line to be sure the difference
    // is stored before the event is stamped.
    ASSERT_TRUE(log.waitFor("zu_data_track CorrectTime time_difference : ", zu::testing::kLongWait));
    // 2000 ms of slack covers the time the request took between the server's reading and the local
    // one.
    ASSERT_NEAR(ZuSensorsWrap::timeDifference(), 3600000, 2000);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    manager->track(qint64(501467));
    ASSERT_TRUE(local.server().waitForRecords(1, zu::testing::kLongWait));
    const QJsonObject record = delivered().at(0);
    const QDateTime logTime = QDateTime::fromString(record["properties"].toObject()["logTime"].toString(),
                                                    "yyyy-MM-dd HH:mm:ss.zzz");
    ASSERT_TRUE(logTime.isValid());
    // Example: local now plus 3600000 ms, within 5 s for queueing and delivery.
    EXPECT_NEAR(logTime.toMSecsSinceEpoch() - now, 3600000, 5000);
    EXPECT_NEAR(record["time"].toVariant().toLongLong(), now,
                5000);  // the record's own time is not corrected
}

// The first event is tracked before Init and must not arrive. Only the event tracked after start
// should reach the server.
TEST_F(Tracking, EventsBeforeInitAreDropped) {
    manager->track(qint64(501475));
    start();
    manager->track(qint64(501474));
    ASSERT_TRUE(local.server().waitForRecords(1, zu::testing::kLongWait));
    // Gives a late stray record time to arrive before the count is checked.
    std::this_thread::sleep_for(200ms);
    const auto records = delivered();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["event"].toString(), "501474");
}

// Two threads each track 90 events with flush off. The final event flushes, so 181 records are
// expected. Order is checked per source only, because the two threads interleave.
TEST_F(Tracking, EachThreadsEventsKeepTheirOrder) {
    start();
    auto sender = [this](const QString& source) {
        for (int i = 0; i < 90; ++i)
            manager->track(qint64(501471), {{"source", source}, {"seq", i}}, false);
    };
    std::thread first(sender, "first");
    std::thread second(sender, "second");
    first.join();
    second.join();
    manager->track(qint64(501468));
    ASSERT_TRUE(local.server().waitForRecords(181, zu::testing::kLongWait));
    // Maps each source to the seq it expects next. operator[] starts a new source at 0.
    QMap<QString, int> next;
    for (const auto& record : delivered()) {
        const QJsonObject p = record["properties"].toObject();
        // Skips the final flushing event, which has no source.
        if (!p.contains("source"))
            continue;
        EXPECT_EQ(p["seq"].toInt(), next[p["source"].toString()]++);
    }
    EXPECT_EQ(next.value("first"), 90);
    EXPECT_EQ(next.value("second"), 90);
}

// With the server down, each of the 250 events flushes and fails. The kit keeps the newest 200
// (seq 51 to 250). After recovery, one more event evicts seq 51, so seq 52 to 251 arrive.
TEST_F(Tracking, AfterAnOutageTheNewestTwoHundredArriveInOrder) {
    ASSERT_TRUE(local.server().setDown(true));
    start();
    for (int i = 1; i <= 250; ++i)
        manager->track(qint64(501471), {{"seq", i}});
    // Matches the first of the 250 events, so this only confirms the worker has started on them.
    ASSERT_TRUE(waitUntilRecorded("501471"));
    // Every one of the 250 flushes fails; wait for the last of them.
    const auto deadline = std::chrono::steady_clock::now() + zu::testing::kLongWait;
    // The failed-flush lines are recounted from a fresh copy of the log on each pass.
    while (log.lines().filter("zu_data_track send result: false").size() < 250) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "flushes still running";
        std::this_thread::sleep_for(10ms);
    }
    const auto queued = analytics::AnalyticsKit::instance()->queuedRecords();
    ASSERT_EQ(queued.size(), 200u);
    // Index i holds seq 51 + i, because 250 tracked minus 200 kept drops seq 1 to 50.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(parseRecord(queued[i])["properties"].toObject()["seq"].toInt(), 51 + i);

    ASSERT_TRUE(local.server().setDown(false));
    manager->track(qint64(501468), {{"seq", 251}});  // the next event after recovery flushes
    ASSERT_TRUE(local.server().waitForRecords(200, zu::testing::kLongWait));
    std::this_thread::sleep_for(200ms);
    const auto records = delivered();
    ASSERT_EQ(records.size(), 200u);  // the oldest queued one made room for the new event
    // Index i holds seq 52 + i: the 251st record evicted seq 51.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(records[i]["properties"].toObject()["seq"].toInt(), 52 + i);
}

// The server delays each response by 1500 ms. Destroy, called while an upload is in flight, must
// let it finish, and a second Destroy must not shut the pool down again.
TEST_F(Tracking, DestroyWaitsForTheUploadInFlightAndStopsOnce) {
    local.server().setDelay(1500ms);
    start();
    manager->track(qint64(501476));
    ASSERT_TRUE(waitUntilRecorded("501476"));
    ASSERT_TRUE(local.server().waitForUploadArrivals(1, zu::testing::kLongWait));  // the flush is on the wire
    const auto begin = std::chrono::steady_clock::now();
    manager->Destroy();
    // 500 ms is a lower bound well under the 1500 ms delay, since part of the delay has passed
    // before Destroy begins.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 500ms);
    EXPECT_EQ(local.server().records().size(), 1u);  // finished, not cut off
    EXPECT_FALSE(ZuSensorsWrap::hasPool());

    // The second call writes its thread line again but finds no pool, because ShutdownPool moves
    // the pointer out and returns on null.
    manager->Destroy();
    manager->track(qint64(501475));  // only logged now
    EXPECT_EQ(log.lines().filter("Destroy DataTrack Thread.").size(), 2);
    EXPECT_EQ(log.lines().filter("ThreadPool ==> Start Destroy Thread Pool.").size(), 1);
    EXPECT_EQ(log.lines().filter("ThreadPool ==> Destroy Thread Pool Finish.").size(), 1);

    delete manager;  // the destructor finds nothing left to stop
    // With instance() now null, TearDown's delete acts on a null pointer, which does nothing.
    EXPECT_EQ(DataTrackManager::instance(), nullptr);
    EXPECT_EQ(log.lines().filter("ThreadPool ==> Start Destroy Thread Pool.").size(), 1);
}

// Destroy without Init. Only Init makes the pool, and no kit instance was set up, so nothing is
// uploaded.
TEST_F(Tracking, DestroyWithoutInitEndsTheIdleThread) {
    manager->track(qint64(501476));
    manager->Destroy();
    EXPECT_FALSE(ZuSensorsWrap::hasPool());
    EXPECT_TRUE(local.server().uploads().empty());
}

}  // namespace
}  // namespace zu
