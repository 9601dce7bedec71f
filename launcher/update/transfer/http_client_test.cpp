/*
 * Exercises HttpClient against a local fault-injecting file server, checking for each case the
 * recorded signals, the bytes handed out and the Range headers or methods the server logged. The
 * fixture serves a 200000-byte /file.bin, owns every client it makes in m_clients and hooks each
 * client's signals to a SignalProbe that stores them as text events such as "finished" or
 * "error:416:". Cases compare whole event lists after settledEvents, so an extra signal after the
 * expected one fails them. Looping cases make a fresh probe per pass so each pass sees only its
 * own events. TearDown destroys the clients before the server, and each destructor waits for its
 * request thread.
 */
#include "launcher/update/transfer/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "launcher/foundation/winsignal/testing/winsignal_test_support.h"
#include "launcher/update/testing/download_test_support.h"
#include "launcher/update/transfer/http_connection_pool.h"
#include "tools/fault_server/fault_server.h"
#include "zu/testing/deadline.h"

namespace zu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SignalProbe;
using testserver::FaultRule;
using testserver::FaultServer;

// Length of the served file; its last byte is kFileSize - 1, which shows up as 199999 in the
// expected Range headers.
constexpr size_t kFileSize = 200000;

// The product's limits with only the retry pause cut (100 ms by default), so cases that retry
// finish quickly while the speed cap and time-outs stay as shipped.
HttpClient::Options fastOptions(std::chrono::milliseconds retryDelay = 100ms) {
    HttpClient::Options options;
    options.retryDelay = retryDelay;
    return options;
}

class HttpClientTest : public testing::ServedFileTest {
protected:
    HttpClientTest() : ServedFileTest(kFileSize, "/file.bin") {}

    void SetUp() override {
        ServedFileTest::SetUp();
        m_probe = std::make_unique<SignalProbe>();
    }

    void TearDown() override {
        m_clients.clear();  // joins the request threads before the server goes
        ServedFileTest::TearDown();
    }

    // A client whose every signal is recorded by the probe.
    HttpClient* makeClient(const HttpClient::Options& options = fastOptions()) {
        // Owned by m_clients, so the returned raw pointer stays valid until TearDown or an
        // explicit m_clients.clear(), whose destructors raise `closing` and wait for the runs.
        auto client = std::make_unique<HttpClient>(options);
        SignalProbe* probe = m_probe.get();
        using winSignal::AutoConnection;
        winSignal::Connect(
            client.get(), &HttpClient::dataReceived, probe,
            [probe](const std::vector<char>& bytes) { probe->addData(bytes); }, AutoConnection);
        winSignal::Connect(
            client.get(), &HttpClient::finished, probe, [probe] { probe->add("finished"); }, AutoConnection);
        winSignal::Connect(
            client.get(), &HttpClient::canceled, probe, [probe] { probe->add("canceled"); }, AutoConnection);
        winSignal::Connect(
            client.get(), &HttpClient::error, probe,
            [probe](int code, const std::string& text) {
                probe->add("error:" + std::to_string(code) + ":" + text);
            },
            AutoConnection);
        winSignal::Connect(
            client.get(), &HttpClient::sizeReceived, probe,
            [probe](long long size) { probe->add("size:" + std::to_string(size)); }, AutoConnection);
        winSignal::Connect(
            client.get(), &HttpClient::sizeError, probe,
            [probe](int code, const std::string& text) {
                probe->add("sizeError:" + std::to_string(code) + ":" + text);
            },
            AutoConnection);
        m_clients.push_back(std::move(client));
        return m_clients.back().get();
    }

    std::string slice(int64_t from, int64_t to) const {
        // Inclusive like requestRange: slice(1000, 1999) is the 1000 bytes starting at offset
        // 1000.
        return m_body.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1));
    }
    // Waits for one event, then a moment longer to see that nothing follows it.
    std::vector<std::string> settledEvents() {
        EXPECT_TRUE(m_probe->waitForEvents(1));
        // A signal that wrongly follows the first, e.g. an error after finished, has these 200 ms
        // to show up in the list.
        std::this_thread::sleep_for(200ms);
        return m_probe->events();
    }
    // The Range headers once the server has read `count` requests: a client that gave up before
    // any reply can be done before the server has even read what it sent.
    std::vector<std::string> rangesOnceRead(size_t count) {
        EXPECT_TRUE(m_server->log().waitForCount(count, zu::testing::kLongWait));
        return ranges();
    }

    std::unique_ptr<SignalProbe> m_probe;
    std::vector<std::unique_ptr<HttpClient>> m_clients;
};

using Events = std::vector<std::string>;

TEST_F(HttpClientTest, AsksForExactlyTheInclusiveRangeAndDeliversItsBytes) {
    const struct {
        int64_t from, to;
    } cases[] = {
        {0, 0}, {0, kFileSize - 1}, {1000, 1999}, {123, kFileSize - 1}, {kFileSize - 1, kFileSize - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
        m_server->log().clear();
        // A fresh probe per pass, since the previous pass's events and data stay in the old one;
        // the log is cleared so ranges() holds only this pass's header.
        m_probe = std::make_unique<SignalProbe>();
        makeClient()->requestRange(url(), c.from, c.to);
        EXPECT_EQ(settledEvents(), Events{"finished"});
        EXPECT_EQ(m_probe->data(), slice(c.from, c.to));
        EXPECT_EQ(ranges(),
                  std::vector<std::string>{"bytes=" + std::to_string(c.from) + "-" + std::to_string(c.to)});
    }
}

// The range lies far past the 200000-byte file, so the server answers 416 both times; the point is
// that %llu writes all of 5000000000 into the header, and that onBody returns 0 on the error
// status, so no byte of the page reaches dataReceived. Nothing was received, so the retry asks for
// the same range.
TEST_F(HttpClientTest, RangeBeyondFourGigabytesIsWrittenInFull) {
    makeClient()->requestRange(url(), 5000000000LL, 5000000009LL);
    EXPECT_EQ(settledEvents(), Events{"error:416:"});
    EXPECT_EQ(ranges(),
              (std::vector<std::string>{"bytes=5000000000-5000000009", "bytes=5000000000-5000000009"}));
    EXPECT_EQ(m_probe->dataSize(), 0u);  // the error page never reaches the data
}

// The server answers 200 with the whole file. onBody sets skip to `from`, so for 5000..5999 the
// first 5000 body bytes are dropped, the next 1000 handed out, and the next call returns 0 with
// want at 0; transferRange then reports success.
TEST_F(HttpClientTest, ReplyThatIgnoresTheRangeIsCutToIt) {
    FaultRule rule;
    rule.ignoreRange = true;
    m_server->addRule(rule);
    for (const auto& [from, to] :
         std::vector<std::pair<int64_t, int64_t>>{{0, 999}, {5000, 5999}, {150000, kFileSize - 1}}) {
        m_probe = std::make_unique<SignalProbe>();
        makeClient()->requestRange(url(), from, to);
        EXPECT_EQ(settledEvents(), Events{"finished"});
        EXPECT_EQ(m_probe->data(), slice(from, to)) << from;
    }
}

// Each pass asks for 5000..5999. Shift -100: the 206 claims to start at 4900, bytesBeforeRange
// drops 100 bytes, 900 are used and the retry asks 5900..5999. Shift +100 once: first byte 5100 is
// after 5000, so nothing is used and the retry, no longer shifted, brings it all. Always shifted:
// both attempts mismatch and the error carries CURLE_RANGE_ERROR.
TEST_F(HttpClientTest, PartialReplyForOtherBytesIsNeverAppended) {
    const std::string mismatch =
        std::string("error:") + std::to_string(CURLE_RANGE_ERROR) + ":reply does not hold the asked range";
    const struct {
        const char* name;
        int64_t shift;
        int times;
        Events events;
        std::string data;
    } cases[] = {
        // Earlier bytes are dropped like those of a 200; the short end is asked again.
        {"starts before", -100, 1, {"finished"}, slice(5000, 5999)},
        {"starts after, once", 100, 1, {"finished"}, slice(5000, 5999)},
        {"starts after, always", 100, -1, {mismatch}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->clearRules();
        m_server->addRule(testing::makeRule([&](FaultRule& r) {
            r.rangeShift = c.shift;
            r.times = c.times;
        }));
        m_probe = std::make_unique<SignalProbe>();
        makeClient()->requestRange(url(), 5000, 5999);
        EXPECT_EQ(settledEvents(), c.events);
        EXPECT_EQ(m_probe->data(), c.data);
    }
    // A file shorter than the asked range cannot serve it, whatever its first byte, even when
    // the range ends a single byte past the file's end.
    m_server->clearRules();
    // From 199990 to 200010 or to 200000: Content-Range's length 200000 is not above `to`, so
    // bytesBeforeRange refuses the reply on both attempts.
    for (const int64_t to : {kFileSize + 10, kFileSize}) {
        SCOPED_TRACE(to);
        m_probe = std::make_unique<SignalProbe>();
        makeClient()->requestRange(url(), kFileSize - 10, to);
        EXPECT_EQ(settledEvents(), Events{mismatch});
        EXPECT_EQ(m_probe->dataSize(), 0u);
    }
}

TEST_F(HttpClientTest, FinishedTransfersLeaveTheirConnectionToTheNextClients) {
    // Holding the pool keeps it alive between clients, so a handle given back after one transfer
    // can serve the next.
    const auto pool = HttpConnectionPool::acquire();  // as a scheduler keeps it between files
    for (int i = 0; i < 3; ++i) {
        m_probe = std::make_unique<SignalProbe>();
        HttpClient* client = makeClient();
        if (i == 1) {
            client->requestSize(url());
            EXPECT_EQ(settledEvents(), Events{"size:" + std::to_string(kFileSize)});
        } else {
            client->requestRange(url(), 1000 * i, 1000 * i + 999);
            EXPECT_EQ(settledEvents(), Events{"finished"});
            EXPECT_EQ(m_probe->data(), slice(1000 * i, 1000 * i + 999));
        }
    }
    const auto requests = m_server->requestsFor("/file.bin");
    ASSERT_EQ(requests.size(), 3u);
    // Equal client ports mean all three requests, including the HEAD, used one connection.
    EXPECT_EQ(requests[1].clientPort, requests[0].clientPort);
    EXPECT_EQ(requests[2].clientPort, requests[0].clientPort);
}

TEST_F(HttpClientTest, DroppedConnectionResumesOnceAfterTheRetryWait) {
    FaultRule drop;
    // One drop after 70000 body bytes of 100..199999: bytesReceived is 70000, so the retry starts
    // at 100 + 70000 = 70100, as checked below.
    drop.dropAfter = 70000;
    drop.times = 1;
    m_server->addRule(drop);
    makeClient(HttpClient::Options{})->requestRange(url(), 100, kFileSize - 1);  // the product's 1 s wait

    EXPECT_EQ(settledEvents(), Events{"finished"});
    EXPECT_EQ(m_probe->data(), slice(100, kFileSize - 1));  // one seamless body
    const auto requests = m_server->requestsFor("/file.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "bytes=100-" + std::to_string(kFileSize - 1));
    EXPECT_EQ(requests[1].range, "bytes=70100-" + std::to_string(kFileSize - 1));
    // The product's 1 s retryDelay must pass between the end of the first reply and the arrival of
    // the retry.
    EXPECT_GE(requests[1].arrived - requests[0].finished, 1000ms);
}

TEST_F(HttpClientTest, SecondDropIsReportedWithLibcurlsCodeAndText) {
    FaultRule drop;
    // No `times`, so both attempts break: 0..4999, then 5000..9999 from the retry, after which the
    // second failure is reported as error 18.
    drop.dropAfter = 5000;
    m_server->addRule(drop);
    makeClient()->requestRange(url(), 0, kFileSize - 1);

    EXPECT_EQ(settledEvents(), Events{std::string("error:18:") + curl_easy_strerror(CURLE_PARTIAL_FILE)});
    EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-199999", "bytes=5000-199999"}));
    EXPECT_EQ(m_probe->data(), slice(0, 9999));  // the bytes of both attempts, in order
}

TEST_F(HttpClientTest, RetryAsksOnlyForWhatIsMissing) {
    const struct {
        const char* name;
        FaultRule rule;
        std::vector<std::string> ranges;
    } cases[] = {
        // The connection breaks with only the last byte missing.
        {"last byte",
         testing::makeRule([](FaultRule& r) {
             // 999 bytes (0..998) arrive before the break, so the retry asks for the single byte
             // 999.
             r.dropAfter = 999;
             r.times = 1;
         }),
         {"bytes=0-999", "bytes=999-999"}},
        // A reply that ends cleanly but short is not the whole range.
        {"short reply",
         testing::makeRule([](FaultRule& r) {
             // The reply ends cleanly after 400 bytes; transferRange reports CURLE_PARTIAL_FILE
             // rather than success, and the retry starts at 400.
             r.shortReplyAfter = 400;
             r.times = 1;
         }),
         {"bytes=0-999", "bytes=400-999"}},
        // An error page on the first request: nothing of it is counted.
        {"error page",
         testing::makeRule([](FaultRule& r) {
             // onBody hands out nothing of the 503 page, so bytesReceived stays 0 and the retry
             // asks for 0..999 again.
             r.status = 503;
             r.times = 1;
         }),
         {"bytes=0-999", "bytes=0-999"}},
        // The whole range arrived before the break: no retry.
        {"break after the range",
         testing::makeRule([](FaultRule& r) {
             r.ignoreRange = true;
             // The 200 carries the whole file and breaks after 1000 bytes; want reaches 0 first,
             // so transferRange succeeds and no retry is made.
             r.dropAfter = 1000;
         }),
         {"bytes=0-999"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replaceRules(c.rule);
        m_probe = std::make_unique<SignalProbe>();
        makeClient()->requestRange(url(), 0, 999);
        EXPECT_EQ(settledEvents(), Events{"finished"});
        EXPECT_EQ(m_probe->data(), slice(0, 999));
        EXPECT_EQ(ranges(), c.ranges);
    }
}

// A redirect is treated like any other status outside 200 and 206: error with the status and empty
// text, and no byte of the page handed out.
TEST_F(HttpClientTest, ErrorStatusIsReportedWithoutItsPage) {
    for (int status : {404, 500, 301}) {
        SCOPED_TRACE(status);
        replaceRules(testing::makeRule([status](FaultRule& r) { r.status = status; }));
        m_probe = std::make_unique<SignalProbe>();
        makeClient()->requestRange(url(), 0, 999);
        EXPECT_EQ(settledEvents(), Events{"error:" + std::to_string(status) + ":"});
        EXPECT_EQ(m_probe->dataSize(), 0u);
    }
}

TEST_F(HttpClientTest, StalledTransferEndsAfterTheLowSpeedTime) {
    FaultRule stall;
    // With LOW_SPEED_LIMIT at 1 byte/s and lowSpeedTimeSeconds at 1, both attempts time out with
    // code 28; nothing arrived, so the retry asks for the full range again.
    stall.stallAfter = 0;  // libcurl measures speed over seconds: from the start it is plainly 0
    stall.stallFor = 20s;
    m_server->addRule(stall);
    HttpClient::Options options = fastOptions();
    options.lowSpeedTimeSeconds = 1;
    makeClient(options)->requestRange(url(), 0, kFileSize - 1);

    EXPECT_TRUE(m_probe->waitForEvents(1, zu::testing::kLongWait));
    EXPECT_EQ(m_probe->events(),
              Events{std::string("error:28:") + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)});
    EXPECT_EQ(rangesOnceRead(2), (std::vector<std::string>{"bytes=0-199999", "bytes=0-199999"}));
}

// CURLOPT_PROTOCOLS_STR allows only http and https, so a file URL fails with
// CURLE_UNSUPPORTED_PROTOCOL before anything is read.
TEST_F(HttpClientTest, OnlyWebProtocolsAreUsed) {
    makeClient()->requestRange("file://" + (m_root / "file.bin").string(), 0, 99);
    EXPECT_EQ(settledEvents(),
              Events{std::string("error:1:") + curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)});
    EXPECT_EQ(m_probe->dataSize(), 0u);
}

TEST_F(HttpClientTest, CancelDuringTransferEmitsOnlyCanceled) {
    FaultRule slow;
    // At 40000 bytes/s the file takes about 5 s, leaving time to cancel after the first 5000
    // bytes.
    slow.bytesPerSecond = 40000;
    m_server->addRule(slow);
    HttpClient* client = makeClient();
    client->requestRange(url(), 0, kFileSize - 1);
    ASSERT_TRUE(m_probe->waitUntil([&] { return m_probe->dataSizeLocked() >= 5000; }));
    // onProgress sees the flag, emits canceled once and aborts; runRange's finishCancelled then
    // finds canceledEmitted set and stays quiet.
    client->cancel();

    EXPECT_TRUE(m_probe->waitForEvents(1, zu::testing::kLongWait));
    std::this_thread::sleep_for(1500ms);  // longer than the retry wait: nothing else may come
    EXPECT_EQ(m_probe->events(), Events{"canceled"});
    EXPECT_LT(m_probe->dataSize(), kFileSize);
    EXPECT_EQ(ranges().size(), 1u);
}

TEST_F(HttpClientTest, CancelDuringTheRetryWaitEndsAtOnceWithoutRetry) {
    FaultRule drop;
    drop.dropAfter = 1000;
    m_server->addRule(drop);
    // A 300 s pause makes any retry impossible within the case, so an event here can only come
    // from the cancel.
    HttpClient* client = makeClient(fastOptions(300s));
    client->requestRange(url(), 0, kFileSize - 1);
    ASSERT_TRUE(m_server->log().waitForCount(1, zu::testing::kLongWait));
    // Waiting for the server to go idle ensures the first transfer has ended, so the cancel lands
    // in the retry pause, where wait_until's predicate wakes on the flag and finishCancelled emits
    // canceled.
    ASSERT_TRUE(m_server->log().waitUntilIdle(zu::testing::kLongWait));
    std::this_thread::sleep_for(100ms);
    const auto cancelledAt = std::chrono::steady_clock::now();
    client->cancel();

    EXPECT_TRUE(m_probe->waitForEvents(1, zu::testing::kLongWait));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, zu::testing::kLongWait);  // far below the wait
    EXPECT_EQ(m_probe->events(), Events{"canceled"});
    EXPECT_EQ(ranges().size(), 1u);
}

TEST_F(HttpClientTest, DestroyingARunningClientWaitsBrieflyAndSilencesIt) {
    FaultRule stall;
    stall.stallAfter = 1000;
    // The stall outlasts the case, so the transfer is still open when the clients are destroyed.
    stall.stallFor = 300s;
    m_server->addRule(stall);
    makeClient()->requestRange(url(), 0, kFileSize - 1);
    ASSERT_TRUE(m_probe->waitUntil([&] { return m_probe->dataSizeLocked() >= 1000; }));

    const auto began = std::chrono::steady_clock::now();
    // The destructor raises `closing` before cancelling, so onProgress aborts without emitting and
    // no canceled reaches the probe.
    m_clients.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - began, zu::testing::kLongWait);  // far below the stall
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(m_probe->events().empty());
}

TEST_F(HttpClientTest, ClientDeletedFromItsOwnSignalDoesNotJoinItself) {
    std::atomic<bool> deleted{false};
    // Twenty rounds give the deletion many different timings against the run's later steps.
    for (int round = 0; round < 20; ++round) {
        deleted = false;
        auto* client = new HttpClient(fastOptions());
        // DirectConnection runs the lambda on the request thread inside the emit; the destructor
        // there sees t_runningRequest equal to its record and does not wait, and the run goes on
        // with the shared record alone.
        winSignal::Connect(
            client, &HttpClient::finished, m_probe.get(),
            [client, &deleted] {
                delete client;  // on the request thread
                deleted = true;
            },
            winSignal::DirectConnection);
        client->requestRange(url(), 0, 9999);
        ASSERT_TRUE(winSignal::testing::WaitUntil([&] { return deleted.load(); }));
    }
    std::this_thread::sleep_for(100ms);  // the detached threads end alone
}

TEST_F(HttpClientTest, SlowReceiverHoldsTheTransferBackInsteadOfPilingUpChunks) {
    HttpClient::Options options = fastOptions();
    // onBody blocks once 50000 handed-out bytes are unreported, so the transfer pauses until
    // chunkHandled lowers the count.
    options.maxBytesInFlight = 50000;
    HttpClient* client = makeClient(options);
    client->requestRange(url(), 0, kFileSize - 1);
    ASSERT_TRUE(m_probe->waitUntil([&] { return m_probe->dataSizeLocked() >= 50000; }));
    std::this_thread::sleep_for(300ms);
    const size_t held = m_probe->dataSize();
    // The chunk that crossed the limit was counted before the wait, so at most one more
    // write-callback chunk (libcurl's default maximum write size of 16 KiB) lies past 50000.
    EXPECT_LT(held, 50000u + 16384u);  // at most the chunk that crossed the limit
    EXPECT_TRUE(m_probe->events().empty());

    // The receiver catches up and keeps up until the end.
    size_t handled = 0;
    // Every 50 ms reports all bytes received so far as handled; each call lowers bytesInFlight and
    // wakes the waiting transfer, until finished arrives.
    do {
        const size_t received = m_probe->dataSize();
        client->chunkHandled(received - handled);
        handled = received;
    } while (!m_probe->waitForEvents(1, 50ms));
    EXPECT_EQ(m_probe->events(), Events{"finished"});
    EXPECT_EQ(m_probe->data(), m_body);
}

TEST_F(HttpClientTest, CancelReachesATransferWaitingForItsReceiver) {
    HttpClient::Options options = fastOptions();
    // The transfer ends up blocked in onBody's wait; the wait's predicate includes `cancelled`,
    // and cancel notifies `wake`.
    options.maxBytesInFlight = 20000;
    HttpClient* client = makeClient(options);
    client->requestRange(url(), 0, kFileSize - 1);
    ASSERT_TRUE(m_probe->waitUntil([&] { return m_probe->dataSizeLocked() >= 20000; }));
    client->cancel();
    EXPECT_EQ(settledEvents(), Events{"canceled"});
}

TEST_F(HttpClientTest, InvalidRangeIsAnErrorWithoutRequest) {
    // to < from is rejected in runRange before any transfer, so the server logs no Range at all.
    makeClient()->requestRange(url(), 10, 9);
    const auto events = settledEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("error:" + std::to_string(CURLE_BAD_FUNCTION_ARGUMENT) + ":", 0), 0u);
    EXPECT_TRUE(ranges().empty());
}

TEST_F(HttpClientTest, SizeRequestReportsLengthOrFailure) {
    const struct {
        const char* name;
        FaultRule rule;
        std::string expected;
    } cases[] = {
        {"plain", FaultRule{}, "size:200000"},
        {"missing", testing::makeRule([](FaultRule& r) { r.status = 404; }),
         "sizeError:404:network error:404"},
        {"no length", testing::makeRule([](FaultRule& r) { r.shortReplyAfter = 0; }), "size:-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replaceRules(c.rule);
        m_probe = std::make_unique<SignalProbe>();
        makeClient()->requestSize(url());
        EXPECT_EQ(settledEvents(), Events{c.expected});
        const auto requests = m_server->requestsFor("/file.bin");
        // runSize has no retry, so even the 404 case makes exactly one request.
        ASSERT_EQ(requests.size(), 1u);  // no retry
        EXPECT_EQ(requests[0].method, "HEAD");
    }
}

TEST_F(HttpClientTest, SizeRequestToAClosedPortReportsLibcurlsCode) {
    const std::string closed = url();
    // The URL is taken first so it still names the port the stopped server used, where the
    // connection is refused with code 7.
    m_server->stop();
    makeClient()->requestSize(closed);
    EXPECT_EQ(settledEvents(),
              Events{std::string("sizeError:7:") + curl_easy_strerror(CURLE_COULDNT_CONNECT)});
}

TEST_F(HttpClientTest, CancelledSizeRequestEndsSilentlyAndPromptly) {
    FaultRule slow;
    // The reply's headers never come within the case, so only the cancel can end the request.
    slow.headerDelay = 300s;
    m_server->addRule(slow);
    HttpClient* client = makeClient();
    client->requestSize(url());
    ASSERT_TRUE(m_server->log().waitForCount(1, zu::testing::kLongWait));
    client->cancel();
    const auto began = std::chrono::steady_clock::now();
    // onProgress aborts on the flag without emitting, since a size transfer is not a range, and
    // runSize returns silently once `cancelled` is set.
    m_clients.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - began, zu::testing::kLongWait);  // far below the delay
    EXPECT_TRUE(m_probe->events().empty());
}

// A one-shot stand-in for a debugging proxy on its fixed port: records the request line and
// answers 502.
class ProxyListener {
public:
    // Listens on `port` of 127.0.0.1 (0: a free one, see port()).
    bool listen(int port) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 4) != 0) {
            return false;
        }
        m_thread = std::thread([this] {
            // Serves at most two connections, each answered 502 and closed; only the first
            // request's text is kept for the checks.
            for (int served = 0; served < 2; ++served) {
                const int connection = ::accept(m_socket, nullptr, nullptr);
                if (connection < 0)
                    return;
                char buffer[4096];
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got > 0 && served == 0)
                    m_firstRequest.assign(buffer, static_cast<size_t>(got));
                const char reply[] =
                    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(connection, reply, sizeof reply - 1, MSG_NOSIGNAL);
                ::close(connection);
            }
        });
        return true;
    }
    ~ProxyListener() {
        // Shutting the socket down makes a pending accept fail, so the thread returns and the join
        // does not block.
        if (m_socket >= 0)
            ::shutdown(m_socket, SHUT_RDWR), ::close(m_socket);
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string firstRequest() const { return m_firstRequest; }
    int port() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

private:
    int m_socket = -1;
    std::thread m_thread;
    std::string m_firstRequest;
};

TEST_F(HttpClientTest, MarkerFileInTheWorkingFolderSendsTransfersThroughTheLocalProxy) {
    ProxyListener proxy;
    if (!proxy.listen(8888))
        GTEST_SKIP() << "port 8888 is taken on this machine";
    // applyProxy looks for the marker as a relative path, so the working folder is moved to a
    // sandbox before the file is written there.
    fs::current_path(testing::sandboxFolder("work"));
    testing::writeFile("enableCurlProxy", "");

    makeClient()->requestRange(url(), 0, 99);
    EXPECT_EQ(settledEvents(), Events{"error:502:"});
    // A request line carrying the absolute URL shows that libcurl talked to a proxy, not to the
    // file host.
    EXPECT_EQ(proxy.firstRequest().rfind("GET " + url() + " HTTP/1.1\r\n", 0), 0u) << proxy.firstRequest();
    EXPECT_TRUE(ranges().empty());  // the file host itself was never asked

    // Without the marker the same loopback URL goes straight to the server.
    fs::remove("enableCurlProxy");
    m_probe = std::make_unique<SignalProbe>();
    makeClient()->requestRange(url(), 0, 99);
    EXPECT_EQ(settledEvents(), Events{"finished"});
}

TEST_F(HttpClientTest, ThisMachineIsReachedDirectlyWhateverProxyTheEnvironmentNames) {
    ProxyListener proxy;
    ASSERT_TRUE(proxy.listen(0));
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    // The sandbox puts the environment back after the case.
    ::setenv("http_proxy", proxyUrl.c_str(), 1);
    ::setenv("ALL_PROXY", proxyUrl.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");

    const auto named = [this](const char* host) {
        std::string address = url();
        return address.replace(address.find("127.0.0.1"), 9, host);
    };
    // Each host must reach the server directly for both a range and a size request; the listener
    // would answer 502 instead.
    for (const std::string& direct : {url(), named("localhost"), named("files.localhost")}) {
        SCOPED_TRACE(direct);
        m_probe = std::make_unique<SignalProbe>();
        makeClient()->requestRange(direct, 0, 99);
        EXPECT_EQ(settledEvents(), Events{"finished"});
        m_probe = std::make_unique<SignalProbe>();
        makeClient()->requestSize(direct);
        EXPECT_EQ(settledEvents(), Events{"size:" + std::to_string(kFileSize)});
    }

    // Any other host still goes through the proxy, which is the first to hear from the client.
    m_probe = std::make_unique<SignalProbe>();
    // A host that is not this machine keeps the environment's proxy, whose 502 comes back as the
    // error status.
    makeClient()->requestRange("http://files.example/a.bin", 0, 99);
    EXPECT_EQ(settledEvents(), Events{"error:502:"});
    EXPECT_EQ(proxy.firstRequest().rfind("GET http://files.example/a.bin HTTP/1.1\r\n", 0), 0u)
        << proxy.firstRequest();
}

}  // namespace
}  // namespace zu
