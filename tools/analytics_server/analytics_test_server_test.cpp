/*
 * Runs the same decoding and in-process checks as the sibling test file against
 * `AnalyticsTestServer`, using the product kit's `buildUploadBody`, `httpPost`, `percentEncode`
 * and `base64Encode` to make requests. Each fixture test gets a freshly started server.
 * DelayStallsReplies differs: it also checks that the client returns within its own time-out and
 * does not wait out the server's delay.
 */
#include "tools/analytics_server/analytics_test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "analytics/http_post.h"
#include "analytics/upload_body.h"
#include "zu/testing/sandbox.h"

namespace zu::analytics {
namespace {

using namespace std::chrono_literals;

// Strings may hide commas, brackets and escaped quotes, and the split must ignore them. Trailing
// commas, non-arrays and raw control bytes inside strings are rejected as a whole.
TEST(AnalyticsServerDecoding, SplitsArraysIntoExactElementTexts) {
  const struct {
    std::string input;
    std::optional<std::vector<std::string>> expected;
  } cases[] = {
      {"[]", std::vector<std::string>{}},
      {R"([{"a":1}])", std::vector<std::string>{R"({"a":1})"}},
      {R"([{"a":"x,]}"},{"b":[1,{"c":"\"}"}]}])", std::vector<std::string>{R"({"a":"x,]}"})", R"({"b":[1,{"c":"\"}"}]})"}},
      {R"( [ {"a":1} , {"b":2} ] )", std::vector<std::string>{R"({"a":1})", R"({"b":2})"}},
      {R"([{"a":1},])", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {"[{\"a\":\"\x01\"}]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(splitJsonArray(c.input), c.expected) << c.input;
}

// Covers both the gzip form built by the kit and a plain percent-encoded base64 form with no gzip
// flag.
TEST(AnalyticsServerDecoding, DecodesTheUploadBody) {
  const std::string batch = R"([{"event":"501476","properties":{"type":"游戏下载"}},{"event":"1"}])";
  EXPECT_EQ(decodeUploadBody(*buildUploadBody(batch)),
            (std::vector<std::string>{R"({"event":"501476","properties":{"type":"游戏下载"}})", R"({"event":"1"})"}));
  // Uncompressed form (gzip flag absent) as well.
  EXPECT_EQ(decodeUploadBody("data_list=" + percentEncode(base64Encode("[{}]"))), std::vector<std::string>{"{}"});
  for (const char* bad : {"", "gzip=1", "data_list=%ZZ&gzip=1", "data_list=@@@@&gzip=1", "data_list=Zm9v&gzip=1"}) {
    EXPECT_FALSE(decodeUploadBody(bad)) << bad;
  }
}

// SetUp asserts the start, so a test never runs against a server that is not listening.
class AnalyticsServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_server.start()); }
  std::string url(const char* path) const { return m_server.baseUrl() + path; }
  AnalyticsTestServer m_server;
};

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

// A failed upload is logged in uploads() with its decoded records but never added to records();
// the undecodable one counts as the first upload.
TEST_F(AnalyticsServerTest, RejectsUndecodableBodiesAndObeysTheFailureSwitch) {
  EXPECT_EQ(httpPost(url("/pushData/mobile"), "data_list=garbage&gzip=1", 2000ms).status, 400);
  m_server.setUploadStatus(503);
  EXPECT_EQ(httpPost(url("/pushData/mobile"), *buildUploadBody("[{}]"), 2000ms).status, 503);
  EXPECT_TRUE(m_server.records().empty());
  ASSERT_EQ(m_server.uploads().size(), 2u);
  EXPECT_EQ(m_server.uploads()[1].records, std::vector<std::string>{"{}"});
}

TEST_F(AnalyticsServerTest, ServerTimeAnswersLocalTimeWithMilliseconds) {
  const auto reply = httpPost(url("/getServerTime/java"), "", 2000ms, {{"Connection", "close"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(std::regex_match(reply.body, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \d{3})"))) << reply.body;
  bool sawClose = false;
  for (const auto& [name, value] : m_server.lastServerTimeHeaders()) sawClose |= name == "Connection" && value == "close";
  EXPECT_TRUE(sawClose);

  m_server.setServerTimeText("2030-01-01 12:00:00 500");
  EXPECT_EQ(httpPost(url("/getServerTime/java"), "", 2000ms).body, "2030-01-01 12:00:00 500");
  m_server.setServerTimeStatus(500);
  EXPECT_EQ(httpPost(url("/getServerTime/java"), "", 2000ms).status, 500);
  EXPECT_EQ(m_server.serverTimeRequests(), 3u);
}

// TZ is forced to UTC so timegm reads the printed local time back correctly. The check allows 60 s
// of slack below the 630,720,000 s offset.
TEST_F(AnalyticsServerTest, ServerTimeFollowsTheOffset) {
  setenv("TZ", "UTC", 1);
  tzset();
  m_server.setServerTimeOffset(std::chrono::hours(24 * 365 * 20));
  const auto body = httpPost(url("/getServerTime/java"), "", 2000ms).body;
  std::tm parsed{};
  ASSERT_NE(strptime(body.c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr) << body;
  EXPECT_GT(timegm(&parsed) - std::time(nullptr), 24 * 365 * 20 * 3600L - 60);
}

// Down must refuse connections, giving status -1 with an error text; up must serve the same port
// again.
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
  // The server holds its reply for 300 ms while the client gives up after 100 ms.
  m_server.setDelay(300ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(httpPost(url("/pushData/mobile"), *buildUploadBody("[{}]"), 100ms).status, -1);
  // Below 290 ms proves the client stopped on its own time-out rather than waiting for the 300 ms
  // reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 290ms);
}

}  // namespace
}  // namespace zu::analytics
