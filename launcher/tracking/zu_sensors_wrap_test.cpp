/*
 * Exercises the analytics adapter at two levels: the pure readings of a server-time reply and of
 * Qt property maps, and the threaded paths (CorrectTime, Init, SensorsTrack, ShutdownPool) against
 * a local analytics server whose uploads, server-time requests and headers the cases read back.
 * ZuSensorsWrap keeps its time difference, upload pool and kit in statics, so all cases share one
 * process's state. Each case that calls Init therefore ends with ShutdownPool, so the next Init
 * makes a fresh pool. The debug-flag case compares with whatever difference it finds rather than
 * with zero.
 */
#include "launcher/tracking/zu_sensors_wrap.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "analytics/analytics_kit.h"
#include "launcher/tracking/testing/tracking_test_support.h"
#include "zu/testing/deadline.h"

namespace zu {
namespace {

using namespace std::chrono_literals;
using testsupport::parseRecord;

// Reads `text` as local wall-clock time, the same local reading serverTimeDifference gives a reply
// body, so the expected differences hold in any time zone.
qint64 localMs(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss.zzz").toMSecsSinceEpoch();
}

// Arrival is 11:59:59.500. Body "12:00:00 500" is one second later, giving 1000. "11:59:58 250"
// gives -1250, and the same instant gives 0. A dot before the milliseconds, a 'T', missing
// milliseconds, a bare epoch count, an empty body or an error text do not read, so they give
// nothing.
TEST(ServerTime, DifferenceIsServerMinusLocalOnArrival) {
    const qint64 arrival = localMs("2030-01-01 11:59:59.500");
    struct Case {
        const char* body;
        std::optional<qint64> difference;
    } cases[] = {
        {"2030-01-01 12:00:00 500", 1000},
        {"2030-01-01 11:59:58 250", -1250},
        {"2030-01-01 11:59:59 500", 0},
        {"2030-01-01 12:00:00.500", std::nullopt},  // a dot where the form has a space
        {"2030-01-01T12:00:00 500", std::nullopt},
        {"2030-01-01 12:00:00", std::nullopt},
        {"1893499200500", std::nullopt},
        {"", std::nullopt},
        {"error", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZuSensorsWrap::serverTimeDifference(QString::fromLatin1(c.body), arrival), c.difference)
            << c.body;
    }
}

// The server runs an hour (3600000 ms) ahead, and the 2000 ms tolerance absorbs the round trip.
// After that, an unreadable reply, a status 500 and a server that is down must each leave the
// first measurement in place.
TEST(ServerTime, CorrectTimeKeepsTheLastGoodMeasurement) {
    testsupport::ensureApplication();
    testsupport::LocalAnalyticsServer local;
    auto& server = local.server();
    const QString url = QString::fromStdString(server.baseUrl() + "/getServerTime/java");
    // Holds only while no earlier case in this process has measured a difference.
    ASSERT_EQ(ZuSensorsWrap::timeDifference(), 0);

    server.setServerTimeOffset(3600000ms);
    ZuSensorsWrap::CorrectTime(url);
    const qint64 measured = ZuSensorsWrap::timeDifference();
    EXPECT_NEAR(measured, 3600000, 2000);
    ASSERT_FALSE(server.lastServerTimeHeaders().empty());
    bool closes = false;
    // The request must ask the server to close the connection; any header pair Connection: close
    // satisfies this.
    for (const auto& [name, value] : server.lastServerTimeHeaders())
        closes |= (name == "Connection" && value == "close");
    EXPECT_TRUE(closes);

    // None of these changes what was measured.
    server.setServerTimeText(std::string("not a time"));
    ZuSensorsWrap::CorrectTime(url);
    EXPECT_EQ(ZuSensorsWrap::timeDifference(), measured);
    server.setServerTimeText(std::nullopt);
    server.setServerTimeStatus(500);
    ZuSensorsWrap::CorrectTime(url);
    EXPECT_EQ(ZuSensorsWrap::timeDifference(), measured);
    server.setServerTimeStatus(200);
    ASSERT_TRUE(server.setDown(true));
    ZuSensorsWrap::CorrectTime(url);
    EXPECT_EQ(ZuSensorsWrap::timeDifference(), measured);
    // Three requests are counted: the good one, the unreadable text and the 500. With the server
    // down, the fourth never reaches it.
    EXPECT_EQ(server.serverTimeRequests(), 3u);
}

// Unsigned ints, nested maps, lists, dates, byte arrays and both kinds of null variant are
// dropped. The JSON keeps the map's sorted key order, the Chinese text as it is, and the quotes
// inside a list item escaped.
TEST(PropertyConversion, KitTypesKeptOthersLeftOut) {
    QVariantMap map;
    map.insert("flag", true);
    map.insert("count", 7);
    map.insert("big", qlonglong(100311000000LL));
    map.insert("ratio", 0.25);
    map.insert("type", QString::fromUtf8("游戏下载"));
    map.insert("files", QStringList{"a.pak", "b \"c\""});
    map.insert("unsigned", 5u);
    map.insert("nested", QVariantMap{{"x", 1}});
    map.insert("list", QVariantList{1, 2});
    map.insert("when", QDateTime::currentDateTime());
    map.insert("bytes", QByteArray("raw"));
    map.insert("nothing", QVariant());
    // A typed but null string counts as null, just like the invalid variant above it.
    map.insert("nullText", QVariant(QVariant::String));
    EXPECT_EQ(ZuSensorsWrap::toPropertiesNode(map).toJson(),
              "{\"big\":100311000000,\"count\":7,\"files\":[\"a.pak\",\"b \\\"c\\\"\"],\"flag\":true,"
              "\"ratio\":0.25,\"type\":\"游戏下载\"}");
}

// The super properties as the launcher hands them to Init (no machine build needed here).
QVariantMap launcherProperties(const QString& imei) {
    // "imei" becomes the kit's distinct id. dataAppId names the production host in the debug-flag
    // case.
    return QVariantMap{
        {"imei", imei}, {"dataAppId", qlonglong(100311)}, {"topicId", 17}, {"cpu", "test cpu"}};
}

// With is_flush false the first three events only queue. The fourth commits them all, so the
// server sees one upload of four records in recording order. Each record carries the device id and
// the super properties given to Init.
TEST(SensorsWrap, ThreeQueuedEventsGoOutWithTheFourthThatFlushes) {
    testsupport::ensureApplication();
    testsupport::LocalAnalyticsServer local;
    ZuSensorsWrap::Init(testsupport::storageFolder(), launcherProperties("device-1"), true);
    for (const char* id : {"501471", "501470", "501469"})
        ZuSensorsWrap::SensorsTrack(id, {{"n", 1}}, false);
    ZuSensorsWrap::SensorsTrack("501468", {{"result", "1"}}, true);
    ASSERT_TRUE(local.server().waitForRecords(4, zu::testing::kLongWait));
    ZuSensorsWrap::ShutdownPool();

    const auto uploads = local.server().uploads();
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads[0].records.size(), 4u);
    const char* expectedIds[] = {"501471", "501470", "501469", "501468"};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject record = parseRecord(uploads[0].records[i]);
        EXPECT_EQ(record["event"].toString(), expectedIds[i]);
        EXPECT_EQ(record["distinct_id"].toString(), "device-1");
        const QJsonObject properties = record["properties"].toObject();
        EXPECT_EQ(properties["cpu"].toString(), "test cpu");  // super properties in every record
        EXPECT_EQ(properties["dataAppId"].toVariant().toLongLong(), 100311);
    }
    EXPECT_GE(local.server().serverTimeRequests(), 1u);  // Init measures the server time
}

// An empty imei leaves the kit uncreated, so the flushing SensorsTrack finds nothing to send.
// ShutdownPool still removes the pool that Init made.
TEST(SensorsWrap, WithoutADeviceIdNothingIsRecorded) {
    testsupport::ensureApplication();
    testsupport::LocalAnalyticsServer local;
    ZuSensorsWrap::Init(testsupport::storageFolder(), launcherProperties(QString()), true);
    EXPECT_EQ(analytics::AnalyticsKit::instance(), nullptr);
    ZuSensorsWrap::SensorsTrack("501476", {}, true);  // no kit: the flush finds nothing
    ZuSensorsWrap::ShutdownPool();
    EXPECT_TRUE(local.server().uploads().empty());
    EXPECT_FALSE(ZuSensorsWrap::hasPool());
}

// With isDebug false, Init logs the production upload and server-time URLs, whose host carries
// dataAppId 100311. The second Init, with isDebug true, logs the test host's upload URL.
TEST(SensorsWrap, DebugFlagChoosesTheHostAndTheIdNamesTheProductionHost) {
    // No override and every https request sent to a proxy that refuses: nothing leaves the machine.
    testsupport::ensureApplication();
    unsetenv("ZU_ANALYTICS_URL_OVERRIDE");
    // Every https request goes to port 1 on the loopback address, where the connection is refused.
    // Both spellings are set because tools read either.
    setenv("https_proxy", "http://127.0.0.1:1", 1);
    setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    // Keeps the log lines, so the chosen URLs and the end of CorrectTime can be checked.
    testsupport::LogCapture log;
    // An earlier case of this process may have measured a difference: the refused request
    // leaves it as it is.
    const qint64 measuredBefore = ZuSensorsWrap::timeDifference();
    ZuSensorsWrap::Init(testsupport::storageFolder(), launcherProperties("device-2"), false);
    // Longer than the request's own 10 s time-out, so a slow refusal still ends in time.
    ASSERT_TRUE(log.waitFor("zu_data_track CorrectTime time_difference : ", zu::testing::kLongWait));
    // The refused request leaves the difference exactly as it was before Init.
    EXPECT_EQ(ZuSensorsWrap::timeDifference(), measuredBefore);
    ZuSensorsWrap::Init(testsupport::storageFolder(), launcherProperties("device-2"), true);
    ZuSensorsWrap::ShutdownPool();

    QStringList urls;
    // Only the two URL lines are kept. Each Init logs its own, so URLs from both hosts are
    // present.
    for (const QString& line : log.lines()) {
        if (line.startsWith("zu_data_track push_data_url : ") ||
            line.startsWith("zu_data_track get_server_time_url : "))
            urls.append(line);
    }
    EXPECT_TRUE(
        urls.contains("zu_data_track push_data_url : https://dc-100311.ingest.vygame.com/pushData/mobile"));
    EXPECT_TRUE(urls.contains(
        "zu_data_track get_server_time_url : https://dc-100311.ingest.vygame.com/getServerTime/java"));
    EXPECT_TRUE(
        urls.contains("zu_data_track push_data_url : https://ingest-test.vygame.com/pushData/mobile"));
}

}  // namespace
}  // namespace zu
