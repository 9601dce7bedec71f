/*
 * Tests crash reporting against a local crash server. They check the log messages when the DSN is
 * empty, the single login event and its fields, the time a stalled server may add to start-up and
 * shut-down, and the refusal of an empty or malformed DSN. Logging goes to a file in the sandbox
 * so the tests can search it.
 */
#include "launcher/app/crash_reporting.h"
#include "launcher/app/logging_setup.h"
#include "launcher/foundation/config_util.h"
#include "tools/crash_server/crash_server.h"
#include "zu/testing/qt_paths.h"
#include "zu/testing/sandbox.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace zu {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock since `start`, truncated toward zero.
long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(CrashReportingTest, EmptyDsnLogsAndCreatesNoDatabaseFolder) {
    setupLogging(zu::testing::sandboxPath("logs"));
    QFile config(zu::testing::sandboxPath("config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"appCode": "qmvclient", "version": "1.2.1", "dsn": ""})");
    config.close();
    ConfigUtil::instance()->load(config.fileName(), zu::testing::sandboxPath(""));
    initSentry();
    closeCrashReporting();

    QFile log(zu::testing::sandboxPath("logs/launcher.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The log lines carry the level and a location prefix in this exact form, and the order check
    // proves that the empty-DSN message follows "init sentry".
    const int init = text.indexOf("[debug] [Unknown:0] init sentry");
    const int empty = text.indexOf("[debug] [Unknown:0] dsn is empty");
    EXPECT_GE(init, 0) << text.toStdString();
    EXPECT_GT(empty, init) << text.toStdString();
    // No reporter was started, so the database folder named after appCode must not have been
    // created.
    EXPECT_FALSE(
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/qmvclient").exists());
}

TEST(CrashReportingTest, ReachableServerGetsOneLoginAndTheDsnIsNeverLogged) {
    setupLogging(zu::testing::sandboxPath("logs"));
    testserver::CrashServer server;
    ASSERT_NE(server.start(), 0);
    const QString dsn = QString::fromStdString(server.dsn("42"));
    // A database folder with non-ASCII characters checks that the UTF-8 path reaches the reporter
    // intact; this folder must exist afterwards.
    const QString database = zu::testing::sandboxPath("roaming/雾港/qmvclient");
    startCrashReporting({dsn, database, QStringLiteral("1.2.1"), QStringLiteral("dev-77")});
    // The start waited for the event, so it has arrived already.
    ASSERT_EQ(server.events().size(), 1u);
    closeCrashReporting();

    const auto events = server.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event["message"]["formatted"], "user_login");
    EXPECT_EQ(events[0].event["logger"], "custom");
    EXPECT_EQ(events[0].event["level"], "info");
    EXPECT_EQ(events[0].event["user"]["id"], "dev-77");
    EXPECT_EQ(events[0].event["user"]["username"], "dev-77");
    EXPECT_EQ(events[0].event["release"], "1.2.1");
    EXPECT_TRUE(QDir(database).exists());

    QFile log(zu::testing::sandboxPath("logs/launcher.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The log may contain neither this fixed string nor the DSN itself.
    EXPECT_FALSE(text.contains("publickey0123"));
    EXPECT_FALSE(text.contains(dsn.toUtf8()));
}

TEST(CrashReportingTest, UnreachableServerDelaysStartByAtMostTheFlushLimit) {
    testserver::CrashServerOptions stalled;
    // The server holds each reply for 30 s, far longer than the flush limit, so only the limit
    // bounds the waits below.
    stalled.replyDelay = 30s;
    testserver::CrashServer server(stalled);
    ASSERT_NE(server.start(), 0);

    const auto start = Clock::now();
    EXPECT_TRUE(initCrashReporting(server.dsn("42"), zu::testing::sandboxPath("db").toStdString(), "1.2.1",
                                   "dev", false));
    const auto startCost = millisSince(start);
    // Start-up must take about the 500 ms flush limit; the lower bound of 450 ms allows for timer
    // slack.
    EXPECT_GE(startCost, 450);
    EXPECT_LT(startCost, 1000);  // the flush limit plus slack for a loaded machine

    const auto closing = Clock::now();
    closeCrashReporting();
    // Closing may flush for up to the limit again before it closes, and 1300 ms leaves room for
    // both steps.
    EXPECT_LT(millisSince(closing), 1300);
}

TEST(CrashReportingTest, MalformedDsnIsNotStarted) {
    const QString database = zu::testing::sandboxPath("db");
    // A URL without a key makes the reporter refuse to start, and the empty DSN returns earlier
    // still; neither call may create the database folder.
    EXPECT_FALSE(initCrashReporting("https://no-key.example.com/1", database.toStdString(), "1", "d", false));
    EXPECT_FALSE(initCrashReporting("", database.toStdString(), "1", "d", false));
    EXPECT_FALSE(QDir(database).exists());
    closeCrashReporting();
}

}  // namespace
}  // namespace zu
