/*
 * Tests the analytics test server in three layers. The pure helpers `splitJsonArray` and
 * `decodeUploadBody` are checked directly. The in-process `AnalyticsServer` is started fresh for
 * each fixture test and driven by real HTTP posts plus its setters. The `zu_analytics_server`
 * program is spawned as a child process: its first stdout line gives the upload and control ports,
 * it is steered through control-port GETs, and it is stopped with SIGTERM and must exit with
 * status 0.
 */
#include "tools/analytics_server/analytics_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "analytics/http_post.h"
#include "analytics/upload_body.h"
#include "zu/testing/sandbox.h"

namespace zu::testserver {
namespace {

using namespace std::chrono_literals;
// The product kit builds the uploads this server decodes.
using namespace zu::analytics;

// Element texts must come back byte for byte. Commas and brackets inside strings, like "x,]}", are
// not separators. An escaped quote does not end a string. Whitespace around elements is dropped. A
// trailing comma, a bare object or a raw control byte inside a string all give nullopt rather than
// a partial list.
TEST(AnalyticsServerDecoding, SplitsArraysIntoExactElementTexts) {
    const struct {
        std::string input;
        std::optional<std::vector<std::string>> expected;
    } cases[] = {
        {"[]", std::vector<std::string>{}},
        {R"([{"a":1}])", std::vector<std::string>{R"({"a":1})"}},
        {R"([{"a":"x,]}"},{"b":[1,{"c":"\"}"}]}])",
         std::vector<std::string>{R"({"a":"x,]}"})", R"({"b":[1,{"c":"\"}"}]})"}},
        {R"( [ {"a":1} , {"b":2} ] )", std::vector<std::string>{R"({"a":1})", R"({"b":2})"}},
        {R"([{"a":1},])", std::nullopt},
        {R"({"a":1})", std::nullopt},
        {"[{\"a\":\"\x01\"}]", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitJsonArray(c.input), c.expected) << c.input;
}

// Round trip through the product kit's own encoder, so both sides agree on the body format; the
// non-ASCII property text must survive unchanged.
TEST(AnalyticsServerDecoding, DecodesTheUploadBody) {
    const std::string batch = R"([{"event":"501476","properties":{"type":"游戏下载"}},{"event":"1"}])";
    EXPECT_EQ(decodeUploadBody(*buildUploadBody(batch)),
              (std::vector<std::string>{R"({"event":"501476","properties":{"type":"游戏下载"}})",
                                        R"({"event":"1"})"}));
    // Uncompressed form (gzip flag absent) as well.
    EXPECT_EQ(decodeUploadBody("data_list=" + percentEncode(base64Encode("[{}]"))),
              std::vector<std::string>{"{}"});
    // An empty body, a missing data_list, a bad percent escape, text that is not base64, and a
    // well-formed base64 value that still must not decode with the gzip flag set.
    for (const char* bad :
         {"", "gzip=1", "data_list=%ZZ&gzip=1", "data_list=@@@@&gzip=1", "data_list=Zm9v&gzip=1"}) {
        EXPECT_FALSE(decodeUploadBody(bad)) << bad;
    }
}

// Each test gets its own server, started on a free port; an ASSERT failure in SetUp skips the test
// body.
class AnalyticsServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()); }
    std::string url(const char* path) const { return m_server.baseUrl() + path; }
    AnalyticsServer m_server;
};

// The log path is set before the upload so both records reach the file, one JSON text per line,
// each ending in a newline.
TEST_F(AnalyticsServerTest, StoresDecodedRecordsAndLogsThemAsLines) {
    const std::string log = zu::testing::sandboxDir() + "/records.jsonl";
    m_server.setRecordLog(log);
    const auto reply = httpPost(url("/pushData/mobile"), *buildUploadBody(R"([{"n":1},{"n":2}])"), 2000ms);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(m_server.records(), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\"n\":1}\n{\"n\":2}\n");
}

// Neither the 400 nor the 503 upload adds to records(), yet uploads() logs both attempts, and the
// rejected second one still carries its decoded records.
TEST_F(AnalyticsServerTest, RejectsUndecodableBodiesAndObeysTheFailureSwitch) {
    EXPECT_EQ(httpPost(url("/pushData/mobile"), "data_list=garbage&gzip=1", 2000ms).status, 400);
    m_server.setUploadStatus(503);
    EXPECT_EQ(httpPost(url("/pushData/mobile"), *buildUploadBody("[{}]"), 2000ms).status, 503);
    EXPECT_TRUE(m_server.records().empty());
    ASSERT_EQ(m_server.uploads().size(), 2u);
    EXPECT_EQ(m_server.uploads()[1].records, std::vector<std::string>{"{}"});
}

// By default the body is the local time with three millisecond digits, and the request headers are
// kept for inspection. After that, an override text is returned verbatim, a status override turns
// the reply into 500, and all three requests are counted, the failed one included.
TEST_F(AnalyticsServerTest, ServerTimeAnswersLocalTimeWithMilliseconds) {
    const auto reply = httpPost(url("/getServerTime/java"), "", 2000ms, {{"Connection", "close"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(std::regex_match(reply.body, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \d{3})")))
        << reply.body;
    bool sawClose = false;
    for (const auto& [name, value] : m_server.lastServerTimeHeaders())
        sawClose |= name == "Connection" && value == "close";
    EXPECT_TRUE(sawClose);

    m_server.setServerTimeText("2030-01-01 12:00:00 500");
    EXPECT_EQ(httpPost(url("/getServerTime/java"), "", 2000ms).body, "2030-01-01 12:00:00 500");
    m_server.setServerTimeStatus(500);
    EXPECT_EQ(httpPost(url("/getServerTime/java"), "", 2000ms).status, 500);
    EXPECT_EQ(m_server.serverTimeRequests(), 3u);
}

// With TZ set to UTC, local time equals UTC, so timegm inverts what the server printed. The offset
// is 20 × 365 days, or 630,720,000 s. The parsed time, milliseconds ignored, must lead the clock
// by more than that less a 60 s margin.
TEST_F(AnalyticsServerTest, ServerTimeFollowsTheOffset) {
    setenv("TZ", "UTC", 1);
    tzset();
    m_server.setServerTimeOffset(std::chrono::hours(24 * 365 * 20));
    const auto body = httpPost(url("/getServerTime/java"), "", 2000ms).body;
    std::tm parsed{};
    ASSERT_NE(strptime(body.c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr) << body;
    EXPECT_GT(timegm(&parsed) - std::time(nullptr), 24 * 365 * 20 * 3600L - 60);
}

// While down, the connection is refused, so the client reports status -1 with an error text in the
// body. Coming back up must rebind the same port, since clients keep the old URL.
TEST_F(AnalyticsServerTest, DownRefusesConnectionsAndUpServesTheSamePort) {
    const int port = m_server.port();
    ASSERT_TRUE(m_server.setDown(true));
    const auto refused = httpPost(url("/pushData/mobile"), *buildUploadBody("[{}]"), 2000ms);
    EXPECT_EQ(refused.status, -1);
    EXPECT_FALSE(refused.body.empty());
    ASSERT_TRUE(m_server.setDown(false));
    EXPECT_EQ(m_server.port(), port);
    EXPECT_EQ(httpPost(url("/pushData/mobile"), *buildUploadBody("[{}]"), 2000ms).status, 200);
}

TEST_F(AnalyticsServerTest, DelayStallsReplies) {
    // A reply in time would be 200: the client's time-out ends the wait before the reply.
    m_server.setDelay(1000ms);
    // The 100 ms client time-out is well under the 1000 ms delay.
    EXPECT_EQ(httpPost(url("/pushData/mobile"), *buildUploadBody("[{}]"), 100ms).status, -1);
}

// The program as the end-to-end tests and the demo run it.
class AnalyticsServerProgram : public ::testing::Test {
protected:
    // Stdout of the child goes into a pipe. The parent closes its copy of the write end so fgets
    // sees end of file, and fails, if the child exits before printing. Only the first line is
    // read, and both ports come from it.
    void SetUp() override {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        // ZU_BIN_DIR must be defined by the build for this to compile.
        const std::string program = std::string(ZU_BIN_DIR) + "/zu_analytics_server";
        m_log = zu::testing::sandboxDir() + "/server-records.jsonl";
        std::vector<std::string> args = {program, "--log", m_log};
        // posix_spawn needs a null-terminated array of mutable char pointers; `args` owns the
        // strings and outlives the call.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        FILE* out = fdopen(pipeFds[0], "r");
        char line[256] = {};
        ASSERT_NE(fgets(line, sizeof line, out), nullptr);
        fclose(out);
        ASSERT_EQ(sscanf(line, "zu_analytics_server port=%d control=%d", &m_port, &m_controlPort), 2) << line;
    }
    // Runs only when a child was spawned. The program returns 0 after waitForStop, so any other
    // exit status fails the test.
    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    std::string url(int port, const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // GET on the control port, through the curl program.
    std::string get(const std::string& path) const;

    pid_t m_pid = -1;
    int m_port = 0;
    int m_controlPort = 0;
    std::string m_log;
};

// Shells out to `curl -s` with the URL in single quotes and returns everything curl writes to
// stdout, which is the response body.
std::string AnalyticsServerProgram::get(const std::string& path) const {
    FILE* pipe = popen(("curl -s '" + url(m_controlPort, path) + "'").c_str(), "r");
    std::string body;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        body.append(buffer, got);
    pclose(pipe);
    return body;
}

// Steps run in order against one process. n:2 is answered 500 and the down-time upload is refused,
// so neither is stored. After down=0, the server time override and a final upload must still work.
TEST_F(AnalyticsServerProgram, ServesUploadsAndObeysItsControlPort) {
    EXPECT_EQ(httpPost(url(m_port, "/pushData/mobile"), *buildUploadBody(R"([{"n":1}])"), 2000ms).status,
              200);
    EXPECT_EQ(get("/control/upload-status?value=500"), "ok");
    EXPECT_EQ(httpPost(url(m_port, "/pushData/mobile"), *buildUploadBody(R"([{"n":2}])"), 2000ms).status,
              500);
    EXPECT_EQ(get("/control/upload-status?value=200"), "ok");
    EXPECT_EQ(get("/control/down?value=1"), "ok");
    EXPECT_EQ(httpPost(url(m_port, "/pushData/mobile"), *buildUploadBody("[{}]"), 2000ms).status, -1);
    EXPECT_EQ(get("/control/down?value=0"), "ok");
    EXPECT_EQ(get("/control/server-time?text=2030-01-01%2012:00:00%20500"), "ok");
    EXPECT_EQ(httpPost(url(m_port, "/getServerTime/java"), "", 2000ms).body, "2030-01-01 12:00:00 500");
    EXPECT_EQ(httpPost(url(m_port, "/pushData/mobile"), *buildUploadBody(R"([{"n":3}])"), 2000ms).status,
              200);
    // Both the /records listing and the --log file hold only the uploads that were answered 200.
    EXPECT_EQ(get("/records"), "{\"n\":1}\n{\"n\":3}\n");
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\"n\":1}\n{\"n\":3}\n");
}

}  // namespace
}  // namespace zu::testserver
