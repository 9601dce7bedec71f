/*
 * Drives a Downloader against a local fault-injecting server and checks the single terminal signal
 * it emits, the bytes on disk, the ".dwn" record and what ranges() reports for each request. Most
 * tests build the downloader through makeDownloader, which routes every signal into a SignalProbe
 * and adds up chunk sizes and progress tuples under m_mutex. settledEvents then waits for a
 * terminal event plus a quiet pause, so that a second terminal event would also show. The cases
 * cover server faults, resuming from the record, cancel timing, local file errors, and write
 * failures forced through a file-size rlimit or a test hook.
 */
#include "launcher/update/transfer/downloader.h"

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/testing/download_test_support.h"
#include "launcher/update/transfer/data_file_writer.h"
#include "tools/fault_server/fault_server.h"
#include "zu/testing/deadline.h"

namespace zu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SignalProbe;
using testserver::FaultRule;
using testserver::FaultServer;
using Events = std::vector<std::string>;

// Every expected range ends at kFileSize - 1, so rangeFrom(1000) gives "bytes=1000-299999".
constexpr int64_t kFileSize = 300000;
using testing::makeRule;

class DownloaderTest : public testing::ServedFileTest {
protected:
    // The base fixture serves kFileSize bytes at "/file.bin"; the tests compare the target with
    // m_body.
    DownloaderTest() : ServedFileTest(kFileSize, "/file.bin") {}

    void SetUp() override {
        ServedFileTest::SetUp();
        // Served as "/empty.bin" for the empty-file case.
        testing::writeFile(m_root / "empty.bin", "");
        // A nested path below the client sandbox; record() appends ".dwn" to it.
        m_target = testing::sandboxFolder("client") / "sub" / "file.bin";
        m_probe = std::make_unique<SignalProbe>();
    }

    void TearDown() override {
        // The downloader goes before the probe its signals point at, and its destructor ends the
        // loop thread. Then the free-space hook is cleared so that it does not outlive the test.
        m_downloader.reset();
        m_probe.reset();
        ServedFileTest::TearDown();
        setFreeSpaceQueryForTesting({});
    }

    // A downloader of `path` (the test's target by default) whose signals the probe records.
    Downloader& makeDownloader(int64_t size, const std::string& path = "/file.bin",
                               std::optional<fs::path> target = std::nullopt) {
        // The old downloader is destroyed before its probe is replaced, so none of its late
        // signals can reach a freed probe.
        m_downloader.reset();
        m_probe = std::make_unique<SignalProbe>();
        {
            // The signal lambdas can run on another thread, so the shared totals are cleared under
            // the same mutex those lambdas take.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_progress.clear();
            m_chunkBytes = 0;
        }
        m_downloader = std::make_unique<Downloader>(m_server->url(path),
                                                    utf8ToWide((target ? *target : m_target).string()));
        Downloader* d = m_downloader.get();
        HttpClient::Options options;
        // A short retry delay keeps the cases with a retried request (a dropped connection, a 404)
        // fast.
        options.retryDelay = 50ms;
        d->setTransferOptions(options);
        // A size of 0 makes the downloader send a HEAD request for the size before the range
        // request.
        d->setFileSize(size);
        SignalProbe* probe = m_probe.get();
        using winSignal::AutoConnection;
        winSignal::Connect(
            d, &Downloader::finished, probe, [probe] { probe->add("finished"); }, AutoConnection);
        winSignal::Connect(
            d, &Downloader::canceled, probe, [probe] { probe->add("canceled"); }, AutoConnection);
        winSignal::Connect(
            d, &Downloader::error, probe,
            [probe](int code, const std::string& text) {
                // Code and text are joined into one event, such as "error:-1:network error:404",
                // so each case compares whole strings.
                probe->add("error:" + std::to_string(code) + ":" + text);
            },
            AutoConnection);
        winSignal::Connect(
            d, &Downloader::chunkReceived, probe,
            [this](long long bytes) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_chunkBytes += bytes;
            },
            AutoConnection);
        winSignal::Connect(
            d, &Downloader::progress, probe,
            [this, probe](long long done, long long total, long long speed) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_progress.emplace_back(done, total, speed);
                }
                // The empty event wakes waitUntil on each progress signal without counting as a
                // terminal event.
                probe->add("");  // wakes waiters; filtered out of events()
            },
            AutoConnection);
        return *d;
    }

    // Terminal events, once one came and a moment passed to see that nothing follows.
    Events settledEvents(std::chrono::milliseconds limit = zu::testing::kLongWait) {
        // Waits for the first non-empty event, then pauses 200ms so that, for example, a canceled
        // arriving after finished would make the list two long.
        EXPECT_TRUE(m_probe->waitUntil([&] { return !terminal(m_probe->eventsLocked()).empty(); }, limit));
        std::this_thread::sleep_for(200ms);
        return terminal(m_probe->events());
    }
    static Events terminal(const Events& all) {
        Events events;
        for (const auto& e : all) {
            if (!e.empty())
                events.push_back(e);
        }
        return events;
    }
    int64_t progressed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns the on-disk count of the latest progress signal, or 0 before any has arrived.
        return m_progress.empty() ? 0 : std::get<0>(m_progress.back());
    }

    static std::string rangeFrom(int64_t from) {
        return "bytes=" + std::to_string(from) + "-" + std::to_string(kFileSize - 1);
    }
    fs::path record() const { return fs::path(m_target.string() + ".dwn"); }

    fs::path m_target;
    std::unique_ptr<SignalProbe> m_probe;
    std::unique_ptr<Downloader> m_downloader;

    // Guards m_progress and m_chunkBytes, which the signal lambdas write from the emitting side.
    std::mutex m_mutex;
    std::vector<std::tuple<long long, long long, long long>> m_progress;
    long long m_chunkBytes = 0;
};

TEST_F(DownloaderTest, DownloadsTheWholeFileWhateverTheServerDoes) {
    const struct {
        const char* name;
        FaultRule rule;
        size_t requests;
    } cases[] = {
        {"plain", FaultRule{}, 1},
        {"dropped once", makeRule([](FaultRule& r) {
             // The first response drops after 100000 bytes, once only, so a retry makes a second
             // request; the expected count is 2.
             r.dropAfter = 100000;
             r.times = 1;
         }),
         2},
        {"range ignored", makeRule([](FaultRule& r) { r.ignoreRange = true; }), 1},
        {"small pieces", makeRule([](FaultRule& r) { r.pieceMax = 3000; }), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without data; a finished download already removed the record.
        fs::remove(m_target);
        replaceRules(c.rule);
        makeDownloader(kFileSize).start();

        EXPECT_EQ(settledEvents(), Events{"finished"});
        EXPECT_EQ(testing::readFile(m_target), m_body);
        EXPECT_FALSE(fs::exists(record()));
        EXPECT_EQ(ranges().front(), rangeFrom(0));
        EXPECT_EQ(ranges().size(), c.requests);
        std::lock_guard<std::mutex> lock(m_mutex);
        // The sum of chunkReceived equals the file size, so no byte was counted twice even when
        // the transfer restarted.
        EXPECT_EQ(m_chunkBytes, kFileSize);
        ASSERT_FALSE(m_progress.empty());
        EXPECT_EQ(std::get<0>(m_progress.back()), kFileSize);
        EXPECT_EQ(std::get<1>(m_progress.back()), kFileSize);
    }
}

TEST_F(DownloaderTest, UnknownSizeIsAskedFromTheServerFirst) {
    makeDownloader(0).start();
    EXPECT_EQ(settledEvents(), Events{"finished"});
    EXPECT_EQ(testing::readFile(m_target), m_body);
    const auto requests = m_server->requestsFor("/file.bin");
    // Exactly two requests: the HEAD for the size, then one range starting at 0.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].range, rangeFrom(0));
}

TEST_F(DownloaderTest, EmptyFileOnTheServerMakesAnEmptyFileWithoutARangeRequest) {
    // Nine bytes of stale data with no record must end up as an empty file. Since the size is 0,
    // no range request is needed.
    testing::writeFile(m_target, "left over");
    makeDownloader(0, "/empty.bin").start();
    EXPECT_EQ(settledEvents(), Events{"finished"});
    ASSERT_TRUE(fs::exists(m_target));
    EXPECT_EQ(fs::file_size(m_target), 0u);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_TRUE(ranges("/empty.bin").empty());
}

TEST_F(DownloaderTest, SizeRequestFailuresAreNetworkErrors) {
    const struct {
        const char* name;
        FaultRule rule;
        std::string expected;
    } cases[] = {
        {"no length", makeRule([](FaultRule& r) { r.shortReplyAfter = 0; }), "error:-1:no content length"},
        {"missing file", makeRule([](FaultRule& r) { r.status = 404; }), "error:-1:network error:404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replaceRules(c.rule);
        makeDownloader(0).start();
        EXPECT_EQ(settledEvents(), Events{c.expected});
        // After a failed size request, the transfer is never attempted.
        EXPECT_TRUE(ranges().empty());
    }
}

TEST_F(DownloaderTest, RequestThreadThatCannotStartIsANetworkError) {
    // The hook throws instead of starting the request thread; the error text is the system_error's
    // what().
    HttpClient::setThreadStartHookForTesting(
        [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
    const std::string text =
        std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what();
    // With size 0 the failure hits the HEAD request; with kFileSize it hits the range request.
    // Both report -1.
    for (const int64_t size : {int64_t{0}, kFileSize}) {  // the size request, then the range
        SCOPED_TRACE(size);
        makeDownloader(size).start();
        EXPECT_EQ(settledEvents(), Events{"error:-1:" + text});
    }
    // The hook is cleared before the final check so later tests start threads normally. The server
    // saw no request at all.
    HttpClient::setThreadStartHookForTesting({});
    EXPECT_TRUE(m_server->requestsFor("/file.bin").empty());
}

TEST_F(DownloaderTest, SizeFromTheServerIsToldWithTheResumeOffset) {
    // 1000 good bytes and the record "1000" give a resume offset of 1000; the size is still asked
    // because it was set to 0.
    testing::writeFile(m_target, m_body.substr(0, 1000));
    testing::writeFile(record(), "1000");
    makeDownloader(0);
    std::vector<std::pair<long long, long long>> told;
    winSignal::Connect(
        m_downloader.get(), &Downloader::sizeReceived, m_probe.get(),
        [&](long long size, long long offset) {
            std::lock_guard<std::mutex> lock(m_mutex);
            told.emplace_back(size, offset);
        },
        winSignal::DirectConnection);
    m_downloader->start();
    EXPECT_EQ(settledEvents(), Events{"finished"});
    EXPECT_EQ(testing::readFile(m_target), m_body);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Exactly one sizeReceived of (300000, 1000); chunkReceived covers only the 299000 new bytes.
    EXPECT_EQ(told, (std::vector<std::pair<long long, long long>>{{kFileSize, 1000}}));
    EXPECT_EQ(m_chunkBytes, kFileSize - 1000);
}

TEST_F(DownloaderTest, ResumesFromWhatTheRecordAndTheDataFileAgreeOn) {
    // Filler written past the good bytes. It is twice the file size long, so any tail in the table
    // fits.
    const std::string garbage(kFileSize * 2, '#');
    const struct {
        const char* name;
        int64_t dataLength;
        std::optional<std::string> record;
        int64_t expectedStart;  // kFileSize: nothing is asked
    } cases[] = {
        {"record and data agree", 100000, "100000", 100000},
        {"record claims more than the data", 100000, "150000", 100000},
        {"data longer than the record", 100000, "50000", 50000},
        {"data without a record", 100000, std::nullopt, 0},
        {"unreadable record", 100000, "junk", 0},
        {"already complete", kFileSize, std::to_string(kFileSize), kFileSize},
        {"more than the file", kFileSize + 1000, std::to_string(kFileSize + 1000), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server log is cleared so ranges() describes this case alone.
        m_server->log().clear();
        fs::remove(record());
        // Good bytes up to what both claim, then bytes that must never stay.
        const int64_t good =
            std::min<int64_t>({c.dataLength, c.record ? std::atoll(c.record->c_str()) : 0, kFileSize});
        // Here good = min(data, record, size). For "data longer than the record" that is
        // min(100000, 50000, 300000) = 50000, followed by 50000 '#' bytes that the download from
        // 50000 must overwrite. For "junk", atoll gives 0, so all 100000 bytes are filler.
        testing::writeFile(m_target, m_body.substr(0, static_cast<size_t>(good)) +
                                         garbage.substr(0, static_cast<size_t>(c.dataLength - good)));
        if (c.record)
            testing::writeFile(record(), *c.record);

        makeDownloader(kFileSize).start();
        EXPECT_EQ(settledEvents(), Events{"finished"});
        EXPECT_TRUE(testing::readFile(m_target) == m_body);
        EXPECT_FALSE(fs::exists(record()));
        // An already complete file finishes without any request.
        if (c.expectedStart == kFileSize) {
            EXPECT_TRUE(ranges().empty());
            continue;
        }
        EXPECT_EQ(ranges(), std::vector<std::string>{rangeFrom(c.expectedStart)});
        std::lock_guard<std::mutex> lock(m_mutex);
        // chunkReceived counts only this run's bytes, while progress counts the resumed bytes too;
        // its first value is therefore above the start.
        EXPECT_EQ(m_chunkBytes, kFileSize - c.expectedStart);  // bytes received now only
        ASSERT_FALSE(m_progress.empty());
        EXPECT_GT(std::get<0>(m_progress.front()), c.expectedStart);  // counts the resumed bytes
    }
}

TEST_F(DownloaderTest, CancelKeepsDataAndRecordAndTheNextDownloadAsksOnlyForTheRest) {
    // Throttles only the first response to 100000 bytes/s, so the 300000-byte transfer lasts about
    // three seconds and cancel lands mid-transfer. The second download runs at full speed.
    m_server->addRule(makeRule([](FaultRule& r) {
        r.bytesPerSecond = 100000;
        r.times = 1;
    }));
    Downloader& first = makeDownloader(kFileSize);
    first.start();
    // The empty progress markers count as events here, so this waits for three progress signals,
    // meaning some bytes are on disk.
    ASSERT_TRUE(m_probe->waitUntil([&] { return m_probe->eventsLocked().size() >= 3; }));
    first.cancel();
    EXPECT_EQ(settledEvents(zu::testing::kLongWait), Events{"canceled"});

    const std::string data = testing::readFile(m_target);
    ASSERT_GT(data.size(), 0u);
    ASSERT_LT(data.size(), static_cast<size_t>(kFileSize));
    EXPECT_EQ(data, m_body.substr(0, data.size()));
    // The record holds the byte count on disk as decimal text.
    EXPECT_EQ(testing::readFile(record()), std::to_string(data.size()));

    makeDownloader(kFileSize).start();
    EXPECT_EQ(settledEvents(), Events{"finished"});
    EXPECT_EQ(testing::readFile(m_target), m_body);
    // Two requests in total: the canceled one from 0, then the resume from the data's length.
    EXPECT_EQ(ranges(),
              (std::vector<std::string>{rangeFrom(0), rangeFrom(static_cast<int64_t>(data.size()))}));
}

TEST_F(DownloaderTest, CancelBeforeAnyTransferEmitsOnlyCanceled) {
    // Before start.
    Downloader& early = makeDownloader(kFileSize);
    // Cancel before start still ends with one canceled and sends no request.
    early.cancel();
    early.start();
    EXPECT_EQ(settledEvents(), Events{"canceled"});
    EXPECT_TRUE(ranges().empty());

    // While the size is being asked.
    m_server->addRule(makeRule([](FaultRule& r) { r.headerDelay = 300s; }));
    Downloader& asking = makeDownloader(0);
    asking.start();
    // Waits until the server has logged the HEAD request, so cancel arrives while the size is
    // being asked.
    ASSERT_TRUE(m_server->log().waitForCount(1, zu::testing::kLongWait));
    const auto began = std::chrono::steady_clock::now();
    asking.cancel();
    EXPECT_EQ(settledEvents(zu::testing::kLongWait), Events{"canceled"});
    // Ending well under kLongWait shows that cancel did not wait for the delayed reply.
    EXPECT_LT(std::chrono::steady_clock::now() - began, zu::testing::kLongWait);  // far below the delay
    EXPECT_TRUE(ranges().empty());
}

TEST_F(DownloaderTest, CancelAtAnyMomentEndsOnceAndLeavesAResumableFile) {
    // 2000-byte pieces give many chunks, so the random cancel points fall between writes.
    m_server->addRule(makeRule([](FaultRule& r) { r.pieceMax = 2000; }));
    // The fixed seed 11 makes the twelve delays, each between 0 and 30ms, the same on every run.
    std::mt19937 random(11);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        fs::remove(m_target);
        fs::remove(record());
        Downloader& d = makeDownloader(kFileSize);
        d.start();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        d.cancel();
        const Events events = settledEvents(zu::testing::kLongWait);
        // Exactly one terminal event, whichever way the race goes.
        ASSERT_EQ(events.size(), 1u);
        const std::string data = testing::readFile(m_target);
        if (events[0] == "finished") {
            EXPECT_EQ(data, m_body);
            EXPECT_FALSE(fs::exists(record()));
            continue;
        }
        ASSERT_EQ(events[0], "canceled");
        EXPECT_EQ(data, m_body.substr(0, data.size()));
        if (fs::exists(record())) {
            // Prefixing "0" lets an empty record parse as 0. The record must never claim more
            // bytes than the file holds.
            EXPECT_LE(std::stoll("0" + testing::readFile(record())), static_cast<long long>(data.size()));
        }
    }
}

TEST_F(DownloaderTest, LocalFailuresHaveTheirCodesWithoutAnyRequest) {
    const fs::path blocker = testing::sandboxFolder("blocked") / "plain-file";
    // A plain file stands where a folder is needed, so no target below it can be created.
    testing::writeFile(blocker, "x");
    // With 300 characters the path is longer than 260, so -13 wins even though the folder is
    // blocked too.
    const std::string longName(300, 'n');
    const fs::path folderAsRecord = testing::sandboxFolder("record") / "file.bin";
    // A folder occupies the record's path, so the record cannot be opened.
    fs::create_directories(folderAsRecord.string() + ".dwn");

    const struct {
        const char* name;
        fs::path target;
        bool noSpace;
        std::string expected;
    } cases[] = {
        {"file where a folder belongs", blocker / "file.bin", false, "error:-10:"},
        {"same, path longer than 260", blocker / longName, false, "error:-13:"},
        {"record cannot be set up", folderAsRecord, false, "error:-10:"},
        {"not enough space", m_target, true, "error:-11:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly twice the size is still too little.
        setFreeSpaceQueryForTesting([noSpace = c.noSpace](const fs::path&) -> std::optional<std::uint64_t> {
            // The other cases see 2^40 free bytes, so only the noSpace case fails the space check.
            return noSpace ? 2 * kFileSize : 1ull << 40;
        });
        makeDownloader(kFileSize, "/file.bin", c.target).start();
        EXPECT_EQ(settledEvents(), Events{c.expected});
        // Every local failure ends before any request is sent.
        EXPECT_TRUE(ranges().empty());
    }
}

TEST_F(DownloaderTest, TransferFailureAfterItsRetryIsANetworkError) {
    // Every request gets a 404; with one retry, that makes two range requests, then -1.
    m_server->addRule(makeRule([](FaultRule& r) { r.status = 404; }));
    makeDownloader(kFileSize).start();
    EXPECT_EQ(settledEvents(), Events{"error:-1:"});
    EXPECT_EQ(ranges().size(), 2u);
    EXPECT_EQ(fs::file_size(m_target), 0u);  // the error page never reaches the file
    // The record stays at "0", so the next attempt starts over.
    EXPECT_EQ(testing::readFile(record()), "0");
}

TEST_F(DownloaderTest, FailedWriteStopsWithMinusTwelveAndLeavesAResumableFile) {
    // A file-size limit makes writes fail however privileged the test runs.
    constexpr rlim_t kLimit = 100000;
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    // With SIGXFSZ ignored, passing the limit makes the write fail with an error instead of ending
    // the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limited = original;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    makeDownloader(kFileSize).start();
    const Events events = settledEvents();
    // The limit is restored before any assertion that could return early and leave it in place.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
    EXPECT_EQ(events, Events{"error:-12:"});
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(fs::file_size(m_target), kLimit);
    const long long recorded = std::stoll(testing::readFile(record()));
    EXPECT_LE(recorded, static_cast<long long>(kLimit));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The failed chunk is neither counted by chunkReceived nor recorded.
        EXPECT_EQ(m_chunkBytes, recorded);  // the failed chunk is not counted
    }

    makeDownloader(kFileSize).start();
    EXPECT_EQ(settledEvents(), Events{"finished"});
    EXPECT_EQ(testing::readFile(m_target), m_body);
    // The next download resumes exactly from the recorded count.
    EXPECT_EQ(ranges().back(), rangeFrom(recorded));
}

TEST_F(DownloaderTest, DiskThatFillsDuringTheTransferIsTheSpaceError) {
    const std::pair<int, const char*> cases[] = {
        {ENOSPC, "error:-11:"}, {EDQUOT, "error:-11:"}, {EIO, "error:-12:"}};
    for (const auto& [systemError, expected] : cases) {
        SCOPED_TRACE(systemError);
        // Data-file writes fail with this errno until the hook is reset to 0, which happens before
        // the next download starts.
        setDataFileWriteErrorForTesting(systemError);
        makeDownloader(kFileSize).start();
        const Events events = settledEvents();
        setDataFileWriteErrorForTesting(0);
        EXPECT_EQ(events, Events{expected});
    }
    // Once the hook is cleared, a fresh download completes over whatever the failed runs left
    // behind.
    makeDownloader(kFileSize).start();
    EXPECT_EQ(settledEvents(), Events{"finished"});
    EXPECT_EQ(testing::readFile(m_target), m_body);
}

TEST_F(DownloaderTest, OwnerMayReleaseTheDownloaderFromItsFinishedSignal) {
    // A raw pointer, because the owner releases it with DeleteLater instead of a unique_ptr.
    auto* d = new Downloader(url(), utf8ToWide(m_target.string()));
    d->setFileSize(kFileSize);
    SignalProbe* probe = m_probe.get();
    winSignal::Connect(
        d, &Downloader::finished, probe,
        [d, probe] {
            // Through a DirectConnection, DeleteLater is called from inside the finished emission.
            // The download must still report finished and leave the whole file.
            d->DeleteLater();
            probe->add("finished");
        },
        winSignal::DirectConnection);
    d->start();
    EXPECT_EQ(settledEvents(), Events{"finished"});
    EXPECT_EQ(testing::readFile(m_target), m_body);
}

}  // namespace
}  // namespace zu
