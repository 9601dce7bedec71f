/*
 * Serves a temporary content folder through a real ContentServer on a free port and checks it over
 * HTTP: which reply file each panel route picks, how pictures under /files are served, what gets
 * logged, how injected faults and set replies behave. Each test gets a fresh fixture that writes
 * the folder, starts the server in SetUp and sends every request through get().
 */
#include "tools/content_server/content_server.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "zu/testing/files.h"
#include "zu/testing/sandbox.h"

namespace fs = std::filesystem;
using zu::testserver::ContentFault;
using zu::testserver::ContentServer;

namespace {

using zu::testing::writeFile;

// Writes the reply files the tests expect under the sandbox and returns the folder. The file names
// decide the routes: the route's path segments are joined with underscores and ".json" is added,
// and a variant carrying label and page number also exists.
fs::path contentFolder() {
    const fs::path dir = fs::path(zu::testing::sandboxDir()) / "content";
    writeFile(dir / "switch.json", R"({"code":0,"data":{"data":[{"module":{"banner":1}}]}})");
    writeFile(dir / "banner.json", R"({"code":0,"data":{"data":[{"image":"{{base}}/files/b1.png"}]}})");
    writeFile(dir / "news_labels.json", R"({"code":0,"data":{"data":[]}})");
    writeFile(dir / "news_list.json", R"({"code":0,"data":{"pageNum":1,"pages":1,"data":[]}})");
    // The test expects label=7&pageNum=2 to be answered from this file, while label=7&pageNum=1
    // falls back to news_list.json.
    writeFile(dir / "news_list_7_2.json", R"({"code":0,"data":{"pageNum":2,"pages":2,"data":[]}})");
    writeFile(dir / "files" / "b1.png", std::string("\x89PNG\r\n", 6));
    // Outside the folder: a request must never reach it.
    writeFile(dir.parent_path() / "secret.json", "secret");
    return dir;
}

// The server member is built with the folder before SetUp runs, so the files exist by the time
// start() listens.
class ContentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // start() picks a free port and returns 0 on failure, so a failed start stops the test
        // here.
        port = server.start();
        ASSERT_GT(port, 0);
    }
    // Opens a fresh client per request with a 5 second read timeout. A hung server then fails the
    // test instead of blocking it, and every request carries the same traceid header.
    httplib::Result get(const std::string& target) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(5));
        return client.Get(target.c_str(), {{"traceid", "t-1"}});
    }

    ContentServer server{contentFolder().string()};
    int port = 0;
};

TEST_F(ContentServerTest, AnswersEachRouteFromItsReplyFile) {
    struct Case {
        const char* target;
        int status;
        std::string body;
    } cases[] = {
        {"/static/qmv/switch?cochannel=300", 200, R"({"code":0,"data":{"data":[{"module":{"banner":1}}]}})"},
        {"/static/qmv/banner?cochannel=300&time=1", 200,
         R"({"code":0,"data":{"data":[{"image":"http://127.0.0.1:)" + std::to_string(port) +
             R"(/files/b1.png"}]}})"},
        {"/static/qmv/news/list?cochannel=300&pageNum=2&label=7", 200,
         R"({"code":0,"data":{"pageNum":2,"pages":2,"data":[]}})"},
        {"/static/qmv/news/list?cochannel=300&pageNum=1&label=7", 200,
         R"({"code":0,"data":{"pageNum":1,"pages":1,"data":[]}})"},
        {"/static/qmv/news/list?pageNum=1&label=../secret", 200,
         R"({"code":0,"data":{"pageNum":1,"pages":1,"data":[]}})"},
        {"/static/qmv/community?cochannel=300", 404, "no such reply"},
        {"/files/b1.png", 200, std::string("\x89PNG\r\n", 6)},
        {"/files/..%2Fsecret.json", 404, ""},  // not even a route
    };
    // The cases array is built inside the test body, after SetUp, so the banner case already
    // embeds the real port. The traversal label ../secret must fall back to the plain list file
    // rather than reach secret.json.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto result = get(c.target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.body);
    }
}

// Only panel routes are recorded, each with its prefix split from its path and its query
// percent-decoded.
TEST_F(ContentServerTest, LogsRequestsWithTheirQueryInOrder) {
    ASSERT_TRUE(
        get("/static/qmv/news/list?cochannel=%E6%B8%A0&startTime=1970-0-0%200:0:0,2024-3-5%209:7:3"
            "&pageSize=3&pageNum=1"));
    ASSERT_TRUE(get("/files/b1.png"));  // pictures are not panel requests
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].prefix, "/static/qmv");
    EXPECT_EQ(requests[0].path, "/news/list");
    // The expected pairs keep the request's order rather than sorting, and the decoded values
    // include UTF-8 and spaces.
    const std::vector<std::pair<std::string, std::string>> query = {
        {"cochannel", "渠"},
        {"startTime", "1970-0-0 0:0:0,2024-3-5 9:7:3"},
        {"pageSize", "3"},
        {"pageNum", "1"}};
    EXPECT_EQ(requests[0].query, query);
    // clearRequests empties the record, so a later check sees only new requests.
    server.clearRequests();
    EXPECT_TRUE(server.requests().empty());
}

// Covers two ways to inject faults: setFault with a count and a path limits the fault to one route
// for that many requests, and the control route sets a fault for every route.
TEST_F(ContentServerTest, FailsAsToldForOneRouteOrAll) {
    struct Case {
        const char* mode;
        int status;
        const char* body;
    } cases[] = {
        {"notjson", 200, "<html>maintenance</html>"},
        {"code", 200, R"({"code":1,"message":"server busy","data":{}})"},
        {"500", 500, "internal error"},
        {"empty", 200, R"({"code":0,"message":"","data":{"data":[]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ContentFault fault;
        ASSERT_TRUE(ContentServer::parseFault(c.mode, fault));
        // Fails only the next request to /switch, so banner must still succeed and the second
        // switch request must be back to 200.
        server.setFault(fault, 1, "/switch");
        const auto other = get("/static/qmv/banner?cochannel=1");  // another route: unaffected
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 200);
        const auto failed = get("/static/qmv/switch?cochannel=1");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, c.status);
        EXPECT_EQ(failed->body, c.body);
        const auto next = get("/static/qmv/switch?cochannel=1");  // the count is used up
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
    }
    // Through the control route, for every route until told otherwise.
    ASSERT_EQ(get("/_control/fault?mode=500")->status, 200);
    // With no count given, the control route fault stays in effect for every route until
    // mode=none.
    EXPECT_EQ(get("/static/qmv/banner")->status, 500);
    EXPECT_EQ(get("/static/qmv/switch")->status, 500);
    ASSERT_EQ(get("/_control/fault?mode=none")->status, 200);
    EXPECT_EQ(get("/static/qmv/switch")->status, 200);
    EXPECT_EQ(get("/_control/fault?mode=teapot")->status, 400);
    // A count that is no number of requests is refused, not read as "fail for ever".
    for (const char* count : {"abc", "0", "-2", "2x"}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(get(std::string("/_control/fault?mode=500&count=") + count)->status, 400);
        // A refused count must leave the earlier state alone, here no fault, so switch still
        // answers 200.
        EXPECT_EQ(get("/static/qmv/switch")->status, 200);
    }
    // The count of 2 covers requests to any route: switch and banner fail once each, then the
    // third request succeeds.
    ASSERT_EQ(get("/_control/fault?mode=500&count=2")->status, 200);
    EXPECT_EQ(get("/static/qmv/switch")->status, 500);
    EXPECT_EQ(get("/static/qmv/banner")->status, 500);
    EXPECT_EQ(get("/static/qmv/switch")->status, 200);
}

// A reply set in code replaces the file of that name until reset() clears it.
TEST_F(ContentServerTest, SetRepliesWinOverFilesUntilReset) {
    server.setReply("switch.json", R"({"code":0,"data":{"data":[{"module":{"news":1}}]}})");
    // The prefix segment differs from the other tests, and the route is still found by the path
    // after it.
    EXPECT_EQ(get("/static/x/switch")->body, R"({"code":0,"data":{"data":[{"module":{"news":1}}]}})");
    server.reset();
    EXPECT_EQ(get("/static/x/switch")->body, R"({"code":0,"data":{"data":[{"module":{"banner":1}}]}})");
}

}  // namespace
