#include "crashreport/crash_reporter.h"

#include "crashreport/report_store.h"
#include "tools/crash_server/crash_server.h"
#include "zu/testing/deadline.h"
#include "zu/testing/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace zu::crashreport {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path databaseFolder() {
    return fs::path(zu::testing::sandboxDir()) / "数据" / "qmvclient";
}

CrashReporterOptions optionsFor(const std::string& dsn) {
    CrashReporterOptions options;
    options.dsn = dsn;
    options.databasePath = databaseFolder().u8string();
    options.release = "1.2.1";
    options.installCrashHandler = false;
    return options;
}

size_t storedReports() {
    return ReportStore(databaseFolder() / "reports").pending().size();
}

long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(CrashReporterTest, BadDsnStartsNothingAndMakesNoFolder) {
    for (const char* dsn : {"", "https://host.example.com/1", "garbage"}) {
        EXPECT_EQ(CrashReporter::start(optionsFor(dsn)), nullptr) << dsn;
        EXPECT_FALSE(fs::exists(databaseFolder())) << dsn;
    }
}

TEST(CrashReporterTest, ReachableServerReceivesTheLoginEventOnce) {
    testserver::CrashServer server;
    ASSERT_NE(server.start(), 0);
    auto reporter = CrashReporter::start(optionsFor(server.dsn("42")));
    ASSERT_TRUE(reporter);
    reporter->setUser("device-1", "device-1");
    EXPECT_FALSE(reporter->captureMessage("info", "custom", "user_login").empty());
    EXPECT_TRUE(reporter->flush(5000ms));
    reporter->close();

    const auto events = server.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(server.requestCount(), 1);
    const auto& event = events[0].event;
    EXPECT_EQ(events[0].projectId, "42");
    EXPECT_EQ(event["message"]["formatted"], "user_login");
    EXPECT_EQ(event["level"], "info");
    EXPECT_EQ(event["logger"], "custom");
    EXPECT_EQ(event["release"], "1.2.1");
    EXPECT_EQ(event["user"]["id"], "device-1");
    EXPECT_EQ(event["user"]["username"], "device-1");
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(storedReports(), 0u) << "a sent report must not be sent again";

    // A second start with nothing stored sends nothing.
    auto again = CrashReporter::start(optionsFor(server.dsn("42")));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->flush(2000ms));
    again->close();
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(CrashReporterTest, StalledServerCostsNoMoreThanTheFlushLimitAndKeepsTheReport) {
    testserver::CrashServerOptions stalled;
    stalled.replyDelay = 30s;
    testserver::CrashServer server(stalled);
    ASSERT_NE(server.start(), 0);

    const auto start = Clock::now();
    auto reporter = CrashReporter::start(optionsFor(server.dsn()));
    ASSERT_TRUE(reporter);
    reporter->captureMessage("info", "custom", "user_login");
    EXPECT_FALSE(reporter->flush(500ms));
    EXPECT_LT(millisSince(start), 1000);  // the flush limit plus slack for a loaded machine

    const auto closing = Clock::now();
    reporter->close();
    EXPECT_LT(millisSince(closing), 1000) << "close must abort a running transfer";
    EXPECT_EQ(storedReports(), 1u);
    server.stop();

    // The next start delivers what this one could not.
    testserver::CrashServer healthy;
    ASSERT_NE(healthy.start(), 0);
    auto next = CrashReporter::start(optionsFor(healthy.dsn()));
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->flush(5000ms));
    next->close();
    ASSERT_EQ(healthy.events().size(), 1u);
    EXPECT_EQ(healthy.events()[0].event["message"]["formatted"], "user_login");
    EXPECT_EQ(storedReports(), 0u);
}

TEST(CrashReporterTest, ServerAnswerDecidesWhetherTheReportIsKept) {
    struct Case {
        const char* name;
        std::string key;
        int status;
        size_t keptAfterwards;
    } cases[] = {
        {"accepted", "publickey0123", 200, 0},
        {"wrong key is refused for good", "otherkey", 200, 0},
        {"server error is tried again later", "publickey0123", 500, 1},
        {"rate limit is tried again later", "publickey0123", 429, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(databaseFolder());
        testserver::CrashServerOptions serverOptions;
        serverOptions.status = c.status;
        testserver::CrashServer server(serverOptions);
        const int port = server.start();
        ASSERT_NE(port, 0);
        const std::string dsn = "http://" + c.key + "@127.0.0.1:" + std::to_string(port) + "/3";
        auto reporter = CrashReporter::start(optionsFor(dsn));
        ASSERT_TRUE(reporter);
        reporter->captureMessage("info", "custom", "user_login");
        reporter->flush(5000ms);
        reporter->close();
        EXPECT_EQ(server.requestCount(), 1);
        EXPECT_EQ(storedReports(), c.keptAfterwards);
    }
}

TEST(CrashReporterTest, ClosedPortFailsFastAndLaterEventsStillQueue) {
    testserver::CrashServer probe;
    const int port = probe.start();
    probe.stop();  // nothing listens there now
    auto reporter =
        CrashReporter::start(optionsFor("http://publickey0123@127.0.0.1:" + std::to_string(port) + "/1"));
    ASSERT_TRUE(reporter);
    reporter->captureMessage("info", "custom", "first");
    const auto start = Clock::now();
    reporter->flush(500ms);
    EXPECT_LT(millisSince(start), 500);
    reporter->captureMessage("warning", "custom", "second");
    reporter->flush(500ms);
    reporter->close();
    EXPECT_EQ(storedReports(), 2u);
    EXPECT_TRUE(reporter->captureMessage("info", "custom", "after close").empty());
}

TEST(CrashReporterTest, DatabaseFolderBlockedByAFileMeansNotStarted) {
    fs::create_directories(databaseFolder().parent_path());
    std::ofstream(databaseFolder()) << "a file where the folder belongs";
    EXPECT_EQ(CrashReporter::start(optionsFor("http://k@127.0.0.1:1/1")), nullptr);
}

TEST(CrashReporterTest, ConcurrentCapturesAllArrive) {
    testserver::CrashServer server;
    ASSERT_NE(server.start(), 0);
    auto reporter = CrashReporter::start(optionsFor(server.dsn()));
    ASSERT_TRUE(reporter);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                reporter->captureMessage("info", "custom", "m" + std::to_string(t * 10 + i));
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(server.waitForEvents(20, zu::testing::kLongWait));
    EXPECT_TRUE(reporter->flush(5000ms));
    reporter->close();
    EXPECT_EQ(server.events().size(), 20u);
    EXPECT_EQ(storedReports(), 0u);
}

}  // namespace
}  // namespace zu::crashreport
