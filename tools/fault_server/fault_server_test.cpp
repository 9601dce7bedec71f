/*
 * Tests FaultServer end to end by fetching from it over loopback with libcurl and checking status,
 * headers, body bytes, timings and the request log. Each test gets a www folder under the sandbox
 * holding a 100000-byte patterned file, an empty file and a file with a non-ASCII path. A file
 * sits just outside that folder, and no URL may reach it. fetch() makes one blocking request and
 * gathers the results into Fetched, and ruleFor() builds rules that let some requests of a path
 * through and then act. Tests that read the log after a reply wait for it to go idle, because a
 * record is completed only after its body has gone out.
 */
#include "tools/fault_server/fault_server.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zu/testing/deadline.h"
#include "zu/testing/sandbox.h"

namespace zu::testserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Fetched {
    std::atomic<size_t>* bodyBytesSeen = nullptr;  // counted as they arrive, for another thread
    CURLcode code = CURLE_OK;
    // Stays 0 when no response arrived.
    long status = 0;
    std::string body;
    std::string headers;  // raw header block, lower-cased names kept as sent
    // libcurl reports -1 when the reply announced no length.
    curl_off_t contentLength = -1;
    // Counts the write callbacks, which shows how finely the body arrived in pieces.
    int writeCalls = 0;
    std::chrono::milliseconds elapsed{0};

    // Matches a whole header line, with its name and value exactly as sent, so "Content-Length:
    // 10" does not match "Content-Length: 100".
    bool hasHeader(const std::string& line) const { return headers.find(line + "\r\n") != std::string::npos; }
};

struct FetchOptions {
    // The positional defaults let tests write {range} or {range, head, headers} as a brace list.
    FetchOptions(std::string range = "", bool head = false, std::vector<std::string> extraHeaders = {})
        : range(std::move(range)), head(head), extraHeaders(std::move(extraHeaders)) {}
    // Given without "bytes="; libcurl adds that prefix when it sends the Range header.
    std::string range;
    bool head;
    std::vector<std::string> extraHeaders;
    std::atomic<size_t>* bodyBytesSeen = nullptr;  // optional: lets another thread follow the body
};

// libcurl write callback; returning the full count lets the transfer go on, and each call adds one
// to writeCalls.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<Fetched*>(user);
    out->body.append(data, size * count);
    ++out->writeCalls;
    // Atomic addition, so a test on another thread can watch how far the body has come.
    if (out->bodyBytesSeen)
        *out->bodyBytesSeen += size * count;
    return size * count;
}

// Header lines arrive with their CRLF, which hasHeader relies on.
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
    static_cast<Fetched*>(user)->headers.append(data, size * count);
    return size * count;
}

// One request with libcurl, as the launcher's client makes them.
Fetched fetch(const std::string& url, const FetchOptions& options = {}) {
    Fetched out;
    out.bodyBytesSeen = options.bodyBytesSeen;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const auto& h : options.extraHeaders)
        headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps "/../" segments as written, so the server itself sees the attempts to leave the
    // folder.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out);
    // Caps the whole transfer at 20 seconds, so a stuck server fails the test instead of hanging
    // it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!options.range.empty())
        curl_easy_setopt(curl, CURLOPT_RANGE, options.range.c_str());
    if (options.head)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    const auto began = Clock::now();
    out.code = curl_easy_perform(curl);
    out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    // Reads the length that the reply announced, not the number of bytes received.
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &out.contentLength);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return out;
}

// A rule for `path` that lets `skip` requests through and then acts `times` times.
FaultRule ruleFor(const std::string& path, int skip, int times) {
    // skipFirst and times together pick which requests for the path the rule applies to.
    FaultRule rule;
    rule.path = path;
    rule.skipFirst = skip;
    rule.times = times;
    return rule;
}

// Bytes depend on their index, so a slice taken from the wrong offset compares unequal.
std::string patternBytes(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

class FaultServerTest : public ::testing::Test {
protected:
    // libcurl's global setup runs once for the whole suite, before any easy handle is made.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override {
        root = fs::u8path(zu::testing::sandboxDir()) / "www";
        fs::create_directories(root / "dir");
        data = patternBytes(100000);
        put("/dir/data.bin", data);
        put("/empty.bin", "");
        // The non-ASCII path checks both percent-encoded and raw UTF-8 requests.
        put("/资源/文件.txt", "chinese name");
        // Sits next to www, where the escaping paths in the 404 test would land if they were
        // followed.
        std::ofstream(fs::u8path(zu::testing::sandboxDir()) / "outside.txt") << "secret";
    }

    void put(const std::string& path, const std::string& bytes) {
        // Strips the leading slash so the path joins below root; the file is written in binary
        // mode.
        const fs::path file = root / fs::u8path(path.substr(1));
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }

    fs::path root;
    std::string data;
};

TEST_F(FaultServerTest, ServesExactInclusiveRanges) {
    FaultServer server(root);
    ASSERT_TRUE(server.start());
    struct Case {
        std::string range;  // as libcurl sends it after "bytes="
        long status;
        int64_t first;
        int64_t length;
        std::string contentRange;
    };
    // "65530-70000" crosses the 64 KiB chunk boundary, giving 4471 bytes. "99990-200000" has its
    // end clamped to 99999, and "-5" asks for the last five bytes.
    const std::vector<Case> cases = {
        {"", 200, 0, 100000, ""},
        {"0-0", 206, 0, 1, "Content-Range: bytes 0-0/100000"},
        {"10-19", 206, 10, 10, "Content-Range: bytes 10-19/100000"},
        {"99999-99999", 206, 99999, 1, "Content-Range: bytes 99999-99999/100000"},
        {"65530-70000", 206, 65530, 4471, "Content-Range: bytes 65530-70000/100000"},
        {"99990-", 206, 99990, 10, "Content-Range: bytes 99990-99999/100000"},
        {"99990-200000", 206, 99990, 10, "Content-Range: bytes 99990-99999/100000"},
        {"-5", 206, 99995, 5, "Content-Range: bytes 99995-99999/100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const Fetched got = fetch(server.url("/dir/data.bin"), {c.range});
        ASSERT_EQ(got.code, CURLE_OK);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, data.substr(c.first, c.length));
        EXPECT_TRUE(got.hasHeader("Content-Length: " + std::to_string(c.length))) << got.headers;
        if (!c.contentRange.empty())
            EXPECT_TRUE(got.hasHeader(c.contentRange)) << got.headers;
        else
            EXPECT_EQ(got.headers.find("Content-Range"), std::string::npos);
    }

    // A range that starts at the file's size cannot be served, so the reply is a 416 with "*" in
    // place of a range.
    const Fetched beyond = fetch(server.url("/dir/data.bin"), {"100000-100009"});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_TRUE(beyond.hasHeader("Content-Range: bytes */100000")) << beyond.headers;

    // The log keeps the Range header exactly as it came. A record is completed after its reply
    // has gone out, so wait for it rather than race the server.
    ASSERT_TRUE(server.log().waitUntilIdle(zu::testing::kLongWait));
    const auto records = server.requestsFor("/dir/data.bin");
    // The eight cases plus the 416 request make nine records; record 2 is the "10-19" case.
    ASSERT_EQ(records.size(), cases.size() + 1);
    EXPECT_EQ(records[0].range, "");
    EXPECT_EQ(records[2].range, "bytes=10-19");
    EXPECT_EQ(records[2].bodyBytesSent, 10);
    EXPECT_EQ(records[2].status, 206);

    // A range that starts past its end is turned away before routing, and still logged: a
    // client that sends one must not go unnoticed.
    const Fetched backwards = fetch(server.url("/dir/data.bin"), {"100000-99999"});
    EXPECT_EQ(backwards.status, 416);
    // Such a request is only logged once its reply has gone out: wait for the record.
    ASSERT_TRUE(server.log().waitForCount(records.size() + 1, zu::testing::kLongWait));
    ASSERT_TRUE(server.log().waitUntilIdle(zu::testing::kLongWait));
    const auto all = server.requestsFor("/dir/data.bin");
    ASSERT_EQ(all.size(), records.size() + 1);
    EXPECT_EQ(all.back().range, "bytes=100000-99999");
    EXPECT_EQ(all.back().status, 416);
    EXPECT_TRUE(all.back().completed);
}

TEST_F(FaultServerTest, HeadGivesTheLengthAndUnknownOrEscapingPathsGet404) {
    FaultServer server(root);
    ASSERT_TRUE(server.start());
    // A HEAD brings the full length in its headers but no body.
    const Fetched head = fetch(server.url("/dir/data.bin"), {"", true});
    EXPECT_EQ(head.code, CURLE_OK);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.contentLength, 100000);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(server.log().snapshot().at(0).method, "HEAD");

    // A size reply without a length, for clients that must treat an unknown size as an error.
    FaultRule noLength = ruleFor("/dir/data.bin", 0, 1);
    // shortReplyAfter 0 is below the length, so the reply drops Content-Length and adds
    // "Connection: close".
    noLength.shortReplyAfter = 0;
    server.addRule(noLength);
    const Fetched unknown = fetch(server.url("/dir/data.bin"), {"", true});
    EXPECT_EQ(unknown.code, CURLE_OK);
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.contentLength, -1);
    EXPECT_EQ(unknown.headers.find("Content-Length"), std::string::npos);

    const Fetched empty = fetch(server.url("/empty.bin"));
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.hasHeader("Content-Length: 0"));

    // The percent-encoded and the raw UTF-8 URLs decode to the same file.
    EXPECT_EQ(fetch(server.url("/%E8%B5%84%E6%BA%90/%E6%96%87%E4%BB%B6.txt")).body, "chinese name");
    EXPECT_EQ(fetch(server.url("/资源/文件.txt")).body, "chinese name");

    // In order: a missing file, a directory, two ".." escapes, and a path that becomes absolute
    // once its leading slash is removed.
    for (const char* path :
         {"/missing.bin", "/dir", "/../outside.txt", "/dir/../../outside.txt", "//etc/passwd"}) {
        SCOPED_TRACE(path);
        const Fetched got = fetch(server.url(path));
        EXPECT_EQ(got.status, 404);
        EXPECT_NE(got.body.find("<h1>404 Not Found</h1>"), std::string::npos);
        EXPECT_TRUE(got.hasHeader("Content-Type: text/html; charset=utf-8")) << got.headers;
    }
}

TEST_F(FaultServerTest, IgnoreRangeAnswers200WithTheWholeFile) {
    FaultServer server(root);
    FaultRule rule;
    rule.path = "/dir/data.bin";
    rule.ignoreRange = true;
    server.addRule(rule);
    ASSERT_TRUE(server.start());
    const Fetched got = fetch(server.url("/dir/data.bin"), {"500-599"});
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, data);
    EXPECT_EQ(got.headers.find("Content-Range"), std::string::npos);
    // The log keeps the Range header the client sent, even though the reply ignored it.
    EXPECT_EQ(server.log().snapshot().at(0).range, "bytes=500-599");
}

// A drop breaks the transfer (the client sees a partial file); a short reply ends cleanly,
// so only the byte count shows that something is missing.
TEST_F(FaultServerTest, DropAndShortReplyCutTheBodyAfterNBytes) {
    FaultServer server(root);
    FaultRule drop = ruleFor("/dir/data.bin", 0, 1);
    drop.dropAfter = 70000;
    server.addRule(drop);
    FaultRule shortReply = ruleFor("/dir/data.bin", 2, 1);
    shortReply.shortReplyAfter = 123;
    server.addRule(shortReply);
    ASSERT_TRUE(server.start());

    // The range holds 99000 bytes; the drop after 70000 leaves it short of Content-Length, so
    // libcurl reports a partial file.
    const Fetched dropped = fetch(server.url("/dir/data.bin"), {"1000-99999"});
    EXPECT_EQ(dropped.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(dropped.status, 206);
    EXPECT_EQ(dropped.body, data.substr(1000, 70000));

    // The second request meets no rule and resumes at 1000 + 70000 = 71000.
    const Fetched resumed = fetch(server.url("/dir/data.bin"), {"71000-99999"});
    EXPECT_EQ(resumed.code, CURLE_OK);
    EXPECT_EQ(resumed.body, data.substr(71000));

    // The third request meets the short reply: 123 bytes and then a close, which libcurl takes as
    // a complete body.
    const Fetched cut = fetch(server.url("/dir/data.bin"), {"10-99999"});
    EXPECT_EQ(cut.code, CURLE_OK);
    EXPECT_EQ(cut.status, 206);
    EXPECT_EQ(cut.body, data.substr(10, 123));
    // Content-Range still names the whole range that was asked for, although only 123 bytes came.
    EXPECT_TRUE(cut.hasHeader("Content-Range: bytes 10-99999/100000"));
    EXPECT_EQ(cut.headers.find("Content-Length"), std::string::npos);

    ASSERT_TRUE(server.log().waitUntilIdle(zu::testing::kLongWait));
    const auto records = server.log().snapshot();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].bodyBytesSent, 70000);
    EXPECT_EQ(records[0].fault, "path=/dir/data.bin times=1 drop=70000");
    EXPECT_EQ(records[1].fault, "");
    EXPECT_EQ(records[2].bodyBytesSent, 123);
}

TEST_F(FaultServerTest, ErrorPagesOnChosenRequests) {
    FaultServer server(root);
    FaultRule firstTwo = ruleFor("/dir/data.bin", 0, 2);  // "fail the first K requests"
    firstTwo.status = 500;
    server.addRule(firstTwo);
    FaultRule fourth = ruleFor("/dir/data.bin", 3, 1);  // "the n-th request"
    fourth.status = 404;
    server.addRule(fourth);
    ASSERT_TRUE(server.start());

    std::vector<long> statuses;
    for (int i = 0; i < 5; ++i) {
        const Fetched got = fetch(server.url("/dir/data.bin"), {"0-99"});
        EXPECT_EQ(got.code, CURLE_OK);
        statuses.push_back(got.status);
        if (got.status >= 400) {
            EXPECT_NE(got.body.find("<html>"), std::string::npos);
            EXPECT_EQ(got.headers.find("Content-Range"), std::string::npos);
        } else {
            EXPECT_EQ(got.body, data.substr(0, 100));
        }
    }
    // Requests 0 and 1 meet the first rule, request 3 meets the second, and requests 2 and 4 are
    // served as usual.
    EXPECT_EQ(statuses, (std::vector<long>{500, 500, 206, 404, 206}));
    // A size request meets the error too.
    FaultRule headFails;
    headFails.path = "/empty.bin";
    headFails.status = 404;
    server.addRule(headFails);
    const Fetched head = fetch(server.url("/empty.bin"), {"", true});
    EXPECT_EQ(head.status, 404);
}

TEST_F(FaultServerTest, DelaysStallsPiecesAndThrottleKeepTheBytesIntact) {
    FaultServer server(root);
    // Request n (from 0) of the file meets rule n alone.
    auto nth = [](int n) { return ruleFor("/dir/data.bin", n, 1); };
    FaultRule slowHeaders = nth(0);
    slowHeaders.headerDelay = 300ms;
    FaultRule stall = nth(1);
    stall.stallAfter = 5000;
    stall.stallFor = 300ms;
    FaultRule pieces = nth(2);
    pieces.pieceMax = 7;
    pieces.pieceGap = 1ms;
    FaultRule throttle = nth(3);
    throttle.bytesPerSecond = 200000;
    for (const FaultRule& rule : {slowHeaders, stall, pieces, throttle})
        server.addRule(rule);
    ASSERT_TRUE(server.start());

    const Fetched delayed = fetch(server.url("/dir/data.bin"), {"0-9999"});
    EXPECT_EQ(delayed.body, data.substr(0, 10000));
    EXPECT_GE(delayed.elapsed, 300ms);

    // The stall holds the reply for 300 ms after its first 5000 bytes.
    const Fetched stalled = fetch(server.url("/dir/data.bin"), {"0-9999"});
    EXPECT_EQ(stalled.body, data.substr(0, 10000));
    EXPECT_GE(stalled.elapsed, 300ms);

    const Fetched pieced = fetch(server.url("/dir/data.bin"), {"100-1099"});
    EXPECT_EQ(pieced.body, data.substr(100, 1000));
    EXPECT_GT(pieced.writeCalls, 50);  // 1..7 bytes per piece, 1 ms apart: many small reads

    const Fetched throttled = fetch(server.url("/dir/data.bin"), {"0-39999"});
    EXPECT_EQ(throttled.body, data.substr(0, 40000));
    EXPECT_GE(throttled.elapsed, 180ms);  // 40000 bytes at 200000 per second

    // The fifth request meets none of the rules, so it has to finish well before the 300 ms
    // delays.
    const Fetched plain = fetch(server.url("/dir/data.bin"), {"0-9999"});
    EXPECT_LT(plain.elapsed, 300ms);
}

TEST_F(FaultServerTest, SeveralHostsShareTheFolderButNotTheirRules) {
    FaultServer server(root);
    FaultRule hostOneDown;
    // Hosts are numbered from 0, so this rule takes down only the middle host.
    hostOneDown.host = 1;
    hostOneDown.status = 503;
    server.addRule(hostOneDown);
    ASSERT_TRUE(server.start(3));
    ASSERT_EQ(server.hostCount(), 3u);
    EXPECT_NE(server.port(0), server.port(1));
    EXPECT_NE(server.port(1), server.port(2));

    EXPECT_EQ(fetch(server.url("/dir/data.bin", 0), {"0-3"}).status, 206);
    EXPECT_EQ(fetch(server.url("/dir/data.bin", 1), {"0-3"}).status, 503);
    EXPECT_EQ(fetch(server.url("/dir/data.bin", 2), {"0-3"}).body, data.substr(0, 4));

    const auto records = server.log().snapshot();
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Every host writes to one log, whose indexes count across hosts in arrival order.
        EXPECT_EQ(records[i].host, static_cast<int>(i));
        EXPECT_EQ(records[i].index, i);
    }
}

TEST_F(FaultServerTest, TracksTheMostConnectionsAndRequestsAtOnce) {
    FaultServer server(root);
    FaultRule hold;
    // Holds every reply for 400 ms before its first byte, so the six clients overlap; the default
    // 32 threads per host serve them all at once.
    hold.stallAfter = 0;
    hold.stallFor = 400ms;
    server.addRule(hold);
    ASSERT_TRUE(server.start());

    std::vector<std::future<Fetched>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::async(std::launch::async,
                                     [&server] { return fetch(server.url("/dir/data.bin"), {"0-9"}); }));
    }
    for (auto& client : clients)
        EXPECT_EQ(client.get().body, data.substr(0, 10));
    EXPECT_EQ(server.connections().max(), 6);
    EXPECT_EQ(server.activeRequests().max(), 6);
    ASSERT_TRUE(server.log().waitUntilIdle(zu::testing::kLongWait));
    for (const auto& record : server.log().snapshot())
        EXPECT_GE(record.finished - record.arrived, 400ms);
    EXPECT_EQ(server.activeRequests().current(), 0);

    // A connection counts until the server sees the client close it.
    auto waitForNoConnection = [&server] {
        const auto deadline = Clock::now() + zu::testing::kLongWait;
        while (server.connections().current() > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return server.connections().current() == 0;
    };
    ASSERT_TRUE(waitForNoConnection());
    // The maxima are reset only once every earlier connection has closed, so the old peak of 6
    // cannot carry over.
    server.resetConcurrency();
    server.clearRules();
    for (int i = 0; i < 3; ++i) {
        fetch(server.url("/dir/data.bin"), {"0-9"});
        // Waiting for the connection to close before the next fetch keeps the requests from
        // overlapping, so both maxima stay at 1.
        ASSERT_TRUE(waitForNoConnection());
    }
    EXPECT_EQ(server.activeRequests().max(), 1);
    EXPECT_EQ(server.connections().max(), 1);
}

TEST_F(FaultServerTest, LogsMethodPathRangeHeadersAndTime) {
    FaultServer server(root);
    ASSERT_TRUE(server.start());
    const auto before = Clock::now();
    // An extra header, which the record must keep with its name and value.
    fetch(server.url("/dir/data.bin"), {"7-8", false, {"traceid: run-42"}});
    fetch(server.url("/dir/data.bin"), {"", true});
    ASSERT_TRUE(server.log().waitUntilIdle(zu::testing::kLongWait));

    const auto records = server.log().snapshot();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].method, "GET");
    EXPECT_EQ(records[0].path, "/dir/data.bin");
    EXPECT_EQ(records[0].range, "bytes=7-8");
    EXPECT_TRUE(records[0].completed);
    EXPECT_GE(records[0].arrived, before);
    EXPECT_LE(records[0].arrived, records[1].arrived);
    bool sawTrace = false;
    for (const auto& [name, value] : records[0].headers) {
        if (name == "traceid" && value == "run-42")
            sawTrace = true;
        // The library's pseudo headers for the peer address must not show up among the logged
        // headers.
        EXPECT_NE(name, "REMOTE_ADDR");
    }
    EXPECT_TRUE(sawTrace);

    // The JSON line gives times relative to startedAt().
    const auto line = nlohmann::json::parse(records[0].toJsonLine(server.startedAt()));
    EXPECT_EQ(line["method"], "GET");
    EXPECT_EQ(line["range"], "bytes=7-8");
    EXPECT_EQ(line["headers"]["traceid"], "run-42");
    // The range "7-8" holds two bytes.
    EXPECT_EQ(line["bodyBytesSent"], 2);
    EXPECT_GE(line["timeMs"].get<double>(), 0.0);
    EXPECT_GE(line["durationMs"].get<double>(), 0.0);
    EXPECT_GE(records[0].finished, records[0].arrived);

    server.log().clear();
    fetch(server.url("/dir/data.bin"), {"0-0"});
    ASSERT_EQ(server.log().snapshot().size(), 1u);
    // Indexes keep counting after clear(): two earlier requests make this one index 2.
    EXPECT_EQ(server.log().snapshot()[0].index, 2u);
}

// Stopping must not wait for a stalled reply nor leave a thread behind.
TEST_F(FaultServerTest, StopCutsAStallShortAndJoinsEveryThread) {
    auto server = std::make_unique<FaultServer>(root);
    FaultRule stall;
    // Sends 10 bytes and then stalls for far longer than any test should take.
    stall.stallAfter = 10;
    stall.stallFor = 300s;
    server->addRule(stall);
    ASSERT_TRUE(server->start(2));
    const std::string url = server->url("/dir/data.bin");
    std::atomic<size_t> received{0};
    auto client = std::async(std::launch::async, [url, &received] {
        FetchOptions options("0-999");
        options.bodyBytesSeen = &received;
        return fetch(url, options);
    });
    // Stop only once the client holds the bytes before the stall, however slow the machine.
    const auto deadline = Clock::now() + zu::testing::kLongWait;
    while (received < 10 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(received.load(), 10u);

    const auto began = Clock::now();
    // stop() wakes the stalled pause, the provider returns false and the connection closes, so the
    // joins return quickly.
    server->stop();
    server.reset();
    EXPECT_LT(Clock::now() - began, zu::testing::kLongWait);  // far below the stall
    const Fetched got = client.get();
    // The announced 1000 bytes never arrive, so libcurl reports an error.
    EXPECT_NE(got.code, CURLE_OK);
    EXPECT_EQ(got.body, data.substr(0, 10));
}

TEST_F(FaultServerTest, StartsAgainAfterStop) {
    FaultServer server(root);
    ASSERT_TRUE(server.start());
    const std::string firstUrl = server.url("/dir/data.bin");
    server.stop();
    // The first port is closed after stop().
    EXPECT_EQ(fetch(firstUrl).code, CURLE_COULDNT_CONNECT);
    // The restart binds a new free port.
    ASSERT_TRUE(server.start());
    EXPECT_EQ(fetch(server.url("/dir/data.bin"), {"0-4"}).body, data.substr(0, 5));
}

TEST_F(FaultServerTest, ABusyPortFailsToStart) {
    FaultServer first(root);
    ASSERT_TRUE(first.start());
    FaultServer second(root);
    // Only SO_REUSEADDR is set, so binding a port that another server already holds fails.
    EXPECT_FALSE(second.start(std::vector<int>{first.port()}));
    // The failed start() called stop(), which removed every host.
    EXPECT_EQ(second.hostCount(), 0u);
}

}  // namespace
}  // namespace zu::testserver
