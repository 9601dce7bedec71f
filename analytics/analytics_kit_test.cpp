/*
 * Tests AnalyticsKit end to end against a local testserver::AnalyticsServer started in SetUp,
 * whose upload status, delay and down state each case sets as it needs. Kits come from
 * AnalyticsKit::create with options that point at the sandbox staging file and at the server;
 * records are checked as exact bytes, as parsed JSON through their "n" property, or as what the
 * server received. The cases cover record layout, refusal rules, the queue limit, batch uploads
 * and their failures, the staging file, proxy bypass for this machine and flushing from two
 * threads.
 */
#include "analytics/analytics_kit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "analytics/http_post.h"
#include "tools/analytics_server/analytics_server.h"
#include "zu/testing/sandbox.h"

namespace zu::analytics {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class AnalyticsKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the process time zone to UTC and reloads it, so any result that depends on local
        // time is the same on every machine.
        setenv("TZ", "UTC", 1);
        tzset();
        // Each case needs a running server; a failed start ends the case before its body runs.
        ASSERT_TRUE(m_server.start());
    }

    KitOptions options() const {
        KitOptions options;
        // The staging file lives in the sandbox directory, so each case starts without one unless
        // it writes it.
        options.stagingFilePath = zu::testing::sandboxDir() + "/zu_staging_file";
        options.uploadUrl = m_server.baseUrl() + "/pushData/mobile";
        options.distinctId = "device-1";
        // Two seconds per batch, long enough for the local server when no delay is set.
        options.uploadTimeout = 2000ms;
        return options;
    }

    // maxRecords caps the queue; the default of 200 matches KitOptions.
    std::unique_ptr<AnalyticsKit> makeKit(size_t maxRecords = 200) {
        KitOptions kitOptions = options();
        kitOptions.maxRecords = maxRecords;
        return AnalyticsKit::create(kitOptions);
    }

    // Tracks events "1" .. "count" whose property "n" holds their number.
    static void trackNumbered(AnalyticsKit& kit, int from, int to) {
        for (int i = from; i <= to; ++i) {
            PropertiesNode properties;
            properties.setInteger("n", i);
            ASSERT_TRUE(kit.track(std::to_string(i), properties));
        }
    }

    // Reads each record's properties.n, so order and identity compare as plain numbers.
    static std::vector<int> numbersOf(const std::vector<std::string>& records) {
        std::vector<int> numbers;
        for (const auto& record : records)
            numbers.push_back(nlohmann::json::parse(record)["properties"]["n"].get<int>());
        return numbers;
    }

    // Inclusive on both ends: range(16, 30) holds 15 numbers.
    static std::vector<int> range(int from, int to) {
        std::vector<int> out;
        for (int i = from; i <= to; ++i)
            out.push_back(i);
        return out;
    }

    testserver::AnalyticsServer m_server;
};

// _track_id is random; everything else of the record is fixed.
std::string withoutTrackId(const std::string& record) {
    // Replaces the random track id with N so the rest compares byte for byte; 1 to 9 digits covers
    // every id, since leading zeros of its nine-digit text drop.
    return std::regex_replace(record, std::regex(R"(^\{"_track_id":[0-9]{1,9},)"), "{\"_track_id\":N,");
}

TEST_F(AnalyticsKitTest, RecordHasTheFixedFieldOrderAndBytes) {
    auto kit = makeKit();
    PropertiesNode super;
    super.setInteger("topicId", 17);
    super.setString("cpu", "machine cpu");
    super.setString("topicName", "ods_event_record");
    // The super "cpu" is overridden by the event's own "cpu" below, while topicId and topicName
    // come through unchanged.
    kit->registerSuperProperties(super);

    PropertiesNode event;
    event.setString("cpu", "own cpu");
    event.setString("type", "游戏下载");
    event.setInteger("result", -1);
    event.setNumber("ratio", 0.25);
    event.setList("files", {"a.pak", "b\\c.pak"});
    event.setDateTime("$time", {1893499200, 500});
    event.setString("$project", "zu_launcher");
    ASSERT_TRUE(kit->track("501476", event));

    const auto records = kit->queuedRecords();
    ASSERT_EQ(records.size(), 1u);
    // The expected bytes show properties in key order, "$time" and "$project" lifted out to "time"
    // and "project", the backslash escaped and non-ASCII text written as is.
    EXPECT_EQ(withoutTrackId(records[0]),
              "{\"_track_id\":N,\"distinct_id\":\"device-1\",\"event\":\"501476\",\"lib\":{},"
              "\"project\":\"zu_launcher\",\"properties\":{\"cpu\":\"own "
              "cpu\",\"files\":[\"a.pak\",\"b\\\\c.pak\"],"
              "\"ratio\":0.25,\"result\":-1,\"topicId\":17,\"topicName\":\"ods_event_record\",\"type\":"
              "\"游戏下载\"},"
              "\"time\":1893499200500,\"type\":\"track\"}");
}

TEST_F(AnalyticsKitTest, RecordWithoutTimeOrProjectUsesTheClock) {
    auto kit = makeKit();
    // The record's time and track id must fall between these two clock readings.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ASSERT_TRUE(kit->track("501475", PropertiesNode()));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::string record = kit->queuedRecords().at(0);
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(record, match,
                         std::regex(R"(\{"_track_id":([0-9]{1,9}),"distinct_id":"device-1","event":"501475",)"
                                    R"("lib":\{\},"properties":\{\},"time":([0-9]+),"type":"track"\})")))
        << record;
    const long long time = std::stoll(match[2]);
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    // The last four digits of the track id are those of the clock when the record was built.
    const std::string trackId = match[1];
    // Uses the whole id when it has four digits or fewer.
    const long long lastFour = std::stoll(trackId.size() > 4 ? trackId.substr(trackId.size() - 4) : trackId);
    // The last clause lets the clock pass a multiple of 10000 between the readings: with before
    // ending in 9998 and after in 0002, a lastFour of 1 gives (1 - 9998 + 10000) % 10000 = 3,
    // within the 4 ms elapsed.
    EXPECT_TRUE(lastFour == before % 10000 || lastFour == after % 10000 ||
                (lastFour - before % 10000 + 10000) % 10000 <= after - before)
        << trackId;
}

TEST_F(AnalyticsKitTest, InvalidKeysOrNamesRefuseTheWholeEvent) {
    const struct {
        const char* what;
        std::string event;
        // Adds the one flaw under test to properties that otherwise hold only a valid key.
        std::function<void(PropertiesNode&)> fill;
    } cases[] = {
        {"hyphen", "501466", [](PropertiesNode& p) { p.setInteger("fail-reason", 1); }},
        {"space", "501466", [](PropertiesNode& p) { p.setInteger("fail reason", 1); }},
        {"empty key", "501466", [](PropertiesNode& p) { p.setInteger("", 1); }},
        {"101 bytes", "501466", [](PropertiesNode& p) { p.setInteger(std::string(101, 'k'), 1); }},
        {"$time text", "501466", [](PropertiesNode& p) { p.setString("$time", "2030-01-01"); }},
        {"$project integer", "501466", [](PropertiesNode& p) { p.setInteger("$project", 3); }},
        {"event name", "bad name", [](PropertiesNode&) {}},
        {"empty event", "", [](PropertiesNode&) {}},
    };
    auto kit = makeKit();
    for (const auto& c : cases) {
        PropertiesNode properties;
        // The valid key shows that a single bad key refuses the whole event, not just that entry.
        properties.setInteger("good_key", 1);
        c.fill(properties);
        EXPECT_FALSE(kit->track(c.event, properties)) << c.what;
    }
    EXPECT_EQ(kit->queuedCount(), 0u);

    PropertiesNode accepted;
    accepted.setInteger("total_size", 1);
    // Keys may start with a digit or "$", and 100 bytes is the longest key accepted; 101 bytes was
    // refused above.
    accepted.setInteger("1st", 2);
    accepted.setInteger("$custom", 3);
    accepted.setInteger(std::string(100, 'k'), 4);
    EXPECT_TRUE(kit->track("501466", accepted));
    EXPECT_EQ(kit->queuedCount(), 1u);
}

TEST_F(AnalyticsKitTest, OverlongTextDropsOnlyThatProperty) {
    auto kit = makeKit();
    PropertiesNode properties;
    properties.setString("fail_reason", "下载失败");
    // 8193 bytes drops just this property while 8192 bytes is kept, and the event itself is still
    // accepted.
    properties.setString("huge", std::string(8193, 'x'));
    properties.setString("edge", std::string(8192, 'y'));
    ASSERT_TRUE(kit->track("501468", properties));
    const auto record = nlohmann::json::parse(kit->queuedRecords().at(0));
    EXPECT_FALSE(record["properties"].contains("huge"));
    EXPECT_EQ(record["properties"]["fail_reason"], "下载失败");
    EXPECT_EQ(record["properties"]["edge"].get<std::string>().size(), 8192u);
}

TEST_F(AnalyticsKitTest, DistinctIdMustBeOneTo255Bytes) {
    KitOptions kitOptions = options();
    kitOptions.distinctId = "";
    EXPECT_EQ(AnalyticsKit::create(kitOptions), nullptr);
    // 256 bytes is refused like the empty id, and 255 bytes is the longest accepted.
    kitOptions.distinctId = std::string(256, 'd');
    EXPECT_EQ(AnalyticsKit::create(kitOptions), nullptr);
    kitOptions.distinctId = std::string(255, 'd');
    EXPECT_NE(AnalyticsKit::create(kitOptions), nullptr);
}

TEST_F(AnalyticsKitTest, ProcessWideKitIsMadeOnceBySuccessfulInitialisation) {
    KitOptions kitOptions = options();
    kitOptions.distinctId = "";
    // A refused id leaves no kit behind, so the next call may still make one.
    EXPECT_FALSE(AnalyticsKit::initialize(kitOptions));
    EXPECT_EQ(AnalyticsKit::instance(), nullptr);
    kitOptions.distinctId = "first";
    EXPECT_TRUE(AnalyticsKit::initialize(kitOptions));
    AnalyticsKit* kit = AnalyticsKit::instance();
    ASSERT_NE(kit, nullptr);
    kitOptions.distinctId = "second";
    // A later call returns true but keeps the first kit and its distinct id.
    EXPECT_TRUE(AnalyticsKit::initialize(kitOptions));
    EXPECT_EQ(AnalyticsKit::instance(), kit);
    ASSERT_TRUE(kit->track("501476", PropertiesNode()));
    EXPECT_NE(kit->queuedRecords().at(0).find("\"distinct_id\":\"first\""), std::string::npos);
}

TEST_F(AnalyticsKitTest, ResetLetsTheNextInitialisationMakeANewKitAndKeepsTheOldOne) {
    KitOptions kitOptions = options();
    kitOptions.distinctId = "first";
    ASSERT_TRUE(AnalyticsKit::initialize(kitOptions));
    AnalyticsKit* first = AnalyticsKit::instance();
    // The old pointer stays valid after the reset; only instance() forgets it.
    resetAnalyticsKitForTesting();
    EXPECT_EQ(AnalyticsKit::instance(), nullptr);

    kitOptions.distinctId = "second";
    ASSERT_TRUE(AnalyticsKit::initialize(kitOptions));
    AnalyticsKit* second = AnalyticsKit::instance();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->track("501476", PropertiesNode()));
    EXPECT_NE(second->queuedRecords().at(0).find("\"distinct_id\":\"second\""), std::string::npos);
    // A pool thread of an earlier case may still hold the old kit: it keeps working.
    ASSERT_TRUE(first->track("501475", PropertiesNode()));
    EXPECT_NE(first->queuedRecords().at(0).find("\"distinct_id\":\"first\""), std::string::npos);
}

TEST_F(AnalyticsKitTest, ConsoleTraceFollowsTheLogSwitch) {
    // With one place, the second tracked record pushes out the first.
    auto kit = makeKit(1);
    ::testing::internal::CaptureStdout();
    // Nothing is printed while the log is off, and this record is later dropped, so the server
    // receives only record "2".
    kit->track("1", PropertiesNode());
    kit->enableLog(true);
    kit->track("2", PropertiesNode());
    ASSERT_TRUE(kit->flush());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string record = m_server.records().at(0);
    // Expected trace: the added record, the drop notice, the one-record batch in brackets, then
    // the three response lines.
    EXPECT_EQ(out, "add record:" + record + "\nrecord is full, delete record\nflush record : [" + record +
                       "]\nresponse : " + options().uploadUrl +
                       "\nresponse : 200\nresponse : {\"code\":0}\n");
}

TEST_F(AnalyticsKitTest, UploadDecodesToTheExactRecordsInBatchesOfThirty) {
    auto kit = makeKit();
    // 31 records make one full batch of 30 and one of 1.
    trackNumbered(*kit, 1, 31);
    const auto queued = kit->queuedRecords();
    ASSERT_TRUE(kit->flush());
    EXPECT_EQ(kit->queuedCount(), 0u);
    const auto uploads = m_server.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].records.size(), 30u);
    EXPECT_EQ(uploads[1].records.size(), 1u);
    EXPECT_EQ(uploads[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(m_server.records(), queued);  // byte for byte, oldest first
}

TEST_F(AnalyticsKitTest, FlushOfAnEmptyQueueSendsNothing) {
    auto kit = makeKit();
    EXPECT_TRUE(kit->flush());
    EXPECT_TRUE(m_server.uploads().empty());
}

TEST_F(AnalyticsKitTest, OnlyStatus200CountsAsDelivered) {
    // Each status gets a fresh kit whose flush stops after its first refused batch, so five
    // statuses make five uploads in all.
    for (const int status : {201, 204, 302, 400, 500}) {
        m_server.setUploadStatus(status);
        auto kit = makeKit();
        trackNumbered(*kit, 1, 31);
        const auto queued = kit->queuedRecords();
        EXPECT_FALSE(kit->flush()) << status;
        // The first batch failed and went back in front; the flush stopped there.
        EXPECT_EQ(kit->queuedRecords(), queued) << status;
    }
    EXPECT_EQ(m_server.uploads().size(), 5u);
    m_server.setUploadStatus(200);
    auto kit = makeKit();
    trackNumbered(*kit, 1, 31);
    EXPECT_TRUE(kit->flush());
}

TEST_F(AnalyticsKitTest, FailedUploadKeepsRecordsUntilTheNextFlush) {
    auto kit = makeKit();
    trackNumbered(*kit, 1, 31);
    m_server.setUploadStatus(500);
    EXPECT_FALSE(kit->flush());
    ASSERT_TRUE(m_server.setDown(true));
    EXPECT_FALSE(kit->flush());  // connection refused: status -1
    // Neither the refused nor the unsent upload lost a record.
    EXPECT_EQ(kit->queuedCount(), 31u);
    ASSERT_TRUE(m_server.setDown(false));
    m_server.setUploadStatus(200);
    trackNumbered(*kit, 32, 35);
    // The 31 kept records go first, then 32 to 35: one batch of 30 and one of 5, all in order.
    EXPECT_TRUE(kit->flush());
    EXPECT_EQ(numbersOf(m_server.records()), range(1, 35));
}

TEST_F(AnalyticsKitTest, FailedSecondBatchPutsItsOneRecordBack) {
    auto kit = makeKit();
    trackNumbered(*kit, 1, 31);
    // The first upload is answered 200 and the second 500.
    m_server.queueUploadStatuses({200, 500});
    EXPECT_FALSE(kit->flush());
    EXPECT_EQ(numbersOf(m_server.records()), range(1, 30));
    EXPECT_EQ(numbersOf(kit->queuedRecords()), range(31, 31));
    EXPECT_TRUE(kit->flush());
    EXPECT_EQ(numbersOf(m_server.records()), range(1, 31));
}

TEST_F(AnalyticsKitTest, RecordingGoesOnDuringAnUploadAndPutBackKeepsTheNewestThatFit) {
    auto kit = makeKit();
    trackNumbered(*kit, 1, 30);
    m_server.setUploadStatus(500);
    // The delay holds the failing batch on the wire long enough for the tracking below.
    m_server.setDelay(400ms);
    std::thread flusher([&] { EXPECT_FALSE(kit->flush()); });
    // The queue is empty once the flushing thread has taken all 30 records as its first batch.
    while (kit->queuedCount() != 0)
        std::this_thread::yield();  // the batch is on the wire
    trackNumbered(*kit, 101, 285);  // 185 records meanwhile
    flusher.join();
    // The 185 new records fill 185 of the 200 places, leaving 15 for the failed batch, so only its
    // newest 15, records 16 to 30, come back in front.
    std::vector<int> expected = range(16, 30);
    const auto newer = range(101, 285);
    expected.insert(expected.end(), newer.begin(), newer.end());
    EXPECT_EQ(numbersOf(kit->queuedRecords()), expected);
    m_server.setDelay(0ms);
}

TEST_F(AnalyticsKitTest, StalledServerHitsTheUploadTimeOut) {
    KitOptions kitOptions = options();
    // The 200 ms limit is far below the server's 1500 ms delay, so the transfer is cut off.
    kitOptions.uploadTimeout = 200ms;
    auto kit = AnalyticsKit::create(kitOptions);
    trackNumbered(*kit, 1, 3);
    // A reply this late would have been a success had the kit waited for it.
    m_server.setDelay(1500ms);
    EXPECT_FALSE(kit->flush());  // waited out, the reply would have been a success
    EXPECT_EQ(kit->queuedCount(), 3u);
    m_server.setDelay(0ms);
}

TEST_F(AnalyticsKitTest, ServerDownThenRecoveryDeliversTheNewestRecordsInOrder) {
    auto kit = makeKit();
    ASSERT_TRUE(m_server.setDown(true));
    // 250 records into a 200-place queue drop records 1 to 50.
    trackNumbered(*kit, 1, 250);
    // Nothing reaches the server while it is down, so the uploads counted below all come from the
    // next flush.
    EXPECT_FALSE(kit->flush());
    ASSERT_TRUE(m_server.setDown(false));
    EXPECT_TRUE(kit->flush());
    EXPECT_EQ(numbersOf(m_server.records()), range(51, 250));
    EXPECT_EQ(m_server.uploads().size(), 7u);  // 6 × 30 + 20
}

TEST_F(AnalyticsKitTest, StagingFileIsReadOnceAtTheFirstFlushAndEmptied) {
    std::ofstream staging(options().stagingFilePath, std::ios::binary);
    for (int i = 1; i <= 250; ++i)
        staging << R"({"staged":)" << i << "}\n";
    // A line that is not a record; the results below leave no room for it among the delivered
    // records.
    staging << "not a record\n";
    staging.close();

    auto kit = makeKit();
    // Ten tracked records leave 190 free places for staged lines.
    trackNumbered(*kit, 1, 10);
    ASSERT_TRUE(kit->flush());
    const auto records = m_server.records();
    ASSERT_EQ(records.size(), 200u);
    // 190 places were free: the newest 190 staged lines, in file order, ahead of the queue.
    EXPECT_EQ(records.front(), R"({"staged":61})");
    EXPECT_EQ(records[189], R"({"staged":250})");
    EXPECT_EQ(numbersOf({records.begin() + 190, records.end()}), range(1, 10));
    EXPECT_EQ(fs::file_size(options().stagingFilePath), 0u);

    // A staged line written after the first flush has already loaded the file.
    std::ofstream(options().stagingFilePath, std::ios::binary) << R"({"staged":"late"})"
                                                               << "\n";
    // One more tracked record, so a second read of the staging file would show as 202 records.
    trackNumbered(*kit, 11, 11);
    ASSERT_TRUE(kit->flush());
    EXPECT_EQ(m_server.records().size(), 201u);  // the late line was not read again
}

TEST_F(AnalyticsKitTest, StagingSymlinkIsRefused) {
    const std::string target = zu::testing::sandboxDir() + "/elsewhere";
    std::ofstream(target, std::ios::binary) << R"({"planted":1})"
                                            << "\n";
    // The staging path is a symbolic link to another file that holds a record.
    fs::create_symlink(target, options().stagingFilePath);
    auto kit = makeKit();
    trackNumbered(*kit, 1, 1);
    // The flush still succeeds, sending only the tracked record.
    ASSERT_TRUE(kit->flush());
    EXPECT_EQ(numbersOf(m_server.records()), range(1, 1));
    // The link target keeps its bytes: the planted record plus its newline.
    EXPECT_EQ(fs::file_size(target), std::string(R"({"planted":1})").size() + 1);
}

// A proxy where nothing answers: a port of this machine held bound and never listened on, so
// every connection to it is refused.
class DeadProxy {
public:
    // Binding port 0 of the loopback address lets the system pick a free port, which getsockname
    // reads back; with no listen, every connect to it is refused.
    DeadProxy() : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~DeadProxy() {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    DeadProxy(const DeadProxy&) = delete;
    DeadProxy& operator=(const DeadProxy&) = delete;

    // 0 when no port could be held.
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

TEST_F(AnalyticsKitTest, UploadsToThisMachineSkipTheProxyTheEnvironmentNames) {
    const DeadProxy proxy;
    // Without a held port the case cannot run.
    ASSERT_NE(proxy.port(), 0);
    // This URL goes into http_proxy, HTTPS_PROXY and ALL_PROXY, and both no_proxy spellings are
    // cleared, so no exception list from the environment helps.
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    // The sandbox puts the environment back after the case.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"})
        ::setenv(name, proxyUrl.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");

    // Numbers each host's record, 1 then 2.
    int n = 0;
    for (const char* host : {"127.0.0.1", "analytics.localhost"}) {
        SCOPED_TRACE(host);
        KitOptions kitOptions = options();
        kitOptions.uploadUrl =
            "http://" + std::string(host) + ":" + std::to_string(m_server.port()) + "/pushData/mobile";
        auto kit = AnalyticsKit::create(kitOptions);
        ++n;
        trackNumbered(*kit, n, n);
        // Succeeds only if the upload went straight to the server and not through the dead proxy.
        EXPECT_TRUE(kit->flush());
    }
    EXPECT_EQ(numbersOf(m_server.records()), range(1, 2));

    // Any other host still goes to the proxy, which refuses.
    const HttpPostResult reply = httpPost("http://analytics.example/pushData/mobile", "", 2000ms);
    EXPECT_EQ(reply.status, -1);
    EXPECT_NE(reply.body.find("127.0.0.1 port " + std::to_string(proxy.port())), std::string::npos)
        << reply.body;
}

TEST_F(AnalyticsKitTest, TrackingWhileTwoThreadsFlushDeliversEverythingOnceInOrder) {
    // 2000 places, so none of the 600 records is dropped.
    auto kit = makeKit(2000);
    std::atomic<bool> done{false};
    auto flusher = [&] {
        while (!done) {
            kit->flush();
            std::this_thread::sleep_for(1ms);
        }
        // A last flush after done sends whatever was tracked after this thread's previous flush.
        kit->flush();
    };
    std::thread first(flusher), second(flusher);
    trackNumbered(*kit, 1, 600);
    done = true;
    first.join();
    second.join();
    // Both threads interleave batches, yet each record arrives once and in tracking order.
    EXPECT_EQ(numbersOf(m_server.records()), range(1, 600));
}

}  // namespace
}  // namespace zu::analytics
