/*
 * Drives GameFileDownloadScheduler end to end on a worker thread against a local FaultServer,
 * which serves files from a sandbox folder and can delay, throttle, split or fail replies. The
 * fixture writes source files and packed blobs under the served root and builds their FileInfo
 * entries. run creates the scheduler on the worker, records its progress and ending signals into a
 * shared DownloadEvents, starts the download into dest and by default waits for it to end. Each
 * test then checks the events, the server's request log and the files in dest.
 */
#include "launcher/update/tasks/game_file_download_scheduler.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/update/testing/update_test_support.h"
#include "tools/fault_server/fault_server.h"
#include "zu/testing/deadline.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

using namespace zu::testing;
using namespace std::chrono_literals;
using testserver::FaultRule;
using testserver::FaultServer;

class SchedulerTest : public ::testing::Test {
public:
    // Served by the server; srcFile and blobMembers write here.
    fs::path root = fs::path(sandboxDir()) / "www";
    // Download folder handed to the scheduler.
    fs::path dest = fs::path(sandboxDir()) / "temp";
    FaultServer server{root};

    void SetUp() override { fs::create_directories(root); }

    // The speed meter keeps its default period; transfers use the test limits from fastTransfers.
    static GameFileDownloadScheduler::Options fastOptions() {
        GameFileDownloadScheduler::Options options;
        options.transfer = fastTransfers();
        return options;
    }

    // name may contain backslashes: FileInfo keeps it as given, while the served copy and the URL
    // use forward slashes, and the last test reads downloads back with the same replacement.
    FileInfo srcFile(const std::string& name, const std::string& content) {
        std::string native = name;
        std::replace(native.begin(), native.end(), '\\', '/');
        writeFile(root / "src" / native, content);
        FileInfo f;
        f.file = name;
        f.fileType = "src";
        f.fileSize = static_cast<int64_t>(content.size());
        f.md5 = md5Of(content);
        f.url = "src/" + native;
        return f;
    }

    // A blob made of `sizes` members back to back after a 7-byte head; returns the members.
    std::vector<FileInfo> blobMembers(const std::string& url, const std::string& prefix,
                                      const std::vector<size_t>& sizes, unsigned seed) {
        // A 7-byte head, so the first member starts at offset 7; with sizes {100, 200} the members
        // sit at 7 and 107, and the blob is 307 bytes.
        std::string blob = "header!";
        std::vector<FileInfo> members;
        for (size_t i = 0; i < sizes.size(); ++i) {
            // The seed mixes the blob's seed with the member index, so members of one blob get
            // different content.
            const std::string content = noise(sizes[i], seed * 1000 + static_cast<unsigned>(i));
            FileInfo f;
            f.file = prefix + std::to_string(i) + ".dat";
            f.fileType = "merge";
            f.offset = static_cast<int64_t>(blob.size());
            f.fileSize = static_cast<int64_t>(content.size());
            f.md5 = md5Of(content);
            f.url = url;
            blob += content;
            members.push_back(f);
        }
        writeFile(root / url, blob);
        return members;
    }

    // Progress is recorded through a direct connection, so it runs on the worker as it is emitted;
    // the mutex guards the vectors the test thread reads.
    std::shared_ptr<DownloadEvents> run(WorkerThread& worker, const std::vector<std::string>& hosts,
                                        const FileInfoList& files, bool wait = true) {
        auto events = std::make_shared<DownloadEvents>();
        scheduler = worker.make<GameFileDownloadScheduler>(fastOptions());
        auto* receiver = worker.make<winSignal::Object>();
        worker.run([&] {
            winSignal::Connect(
                scheduler, &GameFileDownloadScheduler::progress, receiver,
                [events](long long delta, long long zero, long long) {
                    std::lock_guard<std::mutex> lock(events->mutex);
                    events->progress.push_back(delta);
                    // Stays true only if every emission passes 0 as its second value.
                    events->secondValueAlwaysZero &= zero == 0;
                },
                winSignal::DirectConnection);
            DownloadEvents::recordEndings(events, scheduler, receiver);
            scheduler->downloadGameFiles(wide(dest), hosts, files);
        });
        // With wait false the test drives the run itself, as the cancel test does.
        if (wait) {
            EXPECT_TRUE(WaitUntil([&] { return events->ended(); }, zu::testing::kLongWait));
            // An empty job on the worker, so work queued there before it has run when the checks
            // read the events.
            worker.run([] {});
        }
        return events;
    }

    // One base URL per server host, in host index order.
    std::vector<std::string> hosts(size_t count) const {
        std::vector<std::string> list;
        for (size_t i = 0; i < count; ++i)
            list.push_back(server.baseUrl(i));
        return list;
    }

    GameFileDownloadScheduler* scheduler = nullptr;
};

// An empty list goes straight to doSchedule with nothing created or running, so finished comes at
// once with no progress.
TEST_F(SchedulerTest, EmptyListFinishesAtOnce) {
    LogCapture log;
    ASSERT_TRUE(server.start(1));
    WorkerThread worker;
    auto events = run(worker, hosts(1), {});
    EXPECT_EQ(events->finished, 1);
    EXPECT_TRUE(events->progress.empty());
    EXPECT_TRUE(log.contains("finished"));
}

// Credited files report their whole size, and a partial file reports its bytes on disk once, so
// the progress sum equals the total size.
TEST_F(SchedulerTest, CompleteFilesAreCreditedAndResumedBytesCountedOnce) {
    ASSERT_TRUE(server.start(1));
    const std::string resumed = noise(20000, 3);
    FileInfoList files = {srcFile("done.bin", noise(1234, 1)), srcFile("resumed.bin", resumed)};
    const std::vector<FileInfo> members = blobMembers("pak/a.pak", "m", {100, 200}, 1);
    files.insert(files.end(), members.begin(), members.end());
    // Already in place: the whole first file and both members; half of the second one,
    // with a record that claims more than the data holds.
    writeFile(dest / "done.bin", noise(1234, 1));
    // Members are cut from the blob at offsets 7 and 107, past its 7-byte head.
    writeFile(dest / "m0.dat", readFile(root / "pak/a.pak").substr(7, 100));
    writeFile(dest / "m1.dat", readFile(root / "pak/a.pak").substr(107, 200));
    writeFile(dest / "resumed.bin", resumed.substr(0, 5000));
    // The record claims 9000 bytes while the file holds 5000; the request checked below resumes at
    // 5000.
    writeFile(dest / "resumed.bin.dwn", "9000");

    WorkerThread worker;
    auto events = run(worker, hosts(1), files);

    EXPECT_EQ(events->finished, 1);
    EXPECT_TRUE(events->secondValueAlwaysZero);
    ASSERT_GE(events->progress.size(), 4u);
    // Handled in list order: done.bin credited, the 5000 resumed bytes of resumed.bin, then both
    // members credited; the remaining 15000 bytes come later from the only download.
    EXPECT_EQ(std::vector<long long>(events->progress.begin(), events->progress.begin() + 4),
              (std::vector<long long>{1234, 5000, 100, 200}));
    EXPECT_EQ(events->progressSum(), 1234 + 20000 + 300);  // never more than the total
    const auto asked = server.log().snapshot();
    // Only the partial file needs the network: bytes 5000 to 19999 of its 20000.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, "/src/resumed.bin");
    EXPECT_EQ(asked[0].range, "bytes=5000-19999");
    EXPECT_TRUE(readFile(dest / "resumed.bin") == resumed);
}

// Six 40000-byte files with a 150 ms reply delay, so the first four requests are still open when
// more files wait to start.
TEST_F(SchedulerTest, AtMostFourTasksRunAndTheFifthStartsWhenOneEnds) {
    ASSERT_TRUE(server.start(1));
    FaultRule slow;  // every reply waits before its status line, then comes at once
    slow.headerDelay = 150ms;
    server.addRule(slow);
    FileInfoList files;
    for (int i = 0; i < 6; ++i)
        files.push_back(srcFile("f" + std::to_string(i) + ".bin", noise(40000, i)));

    WorkerThread worker;
    auto events = run(worker, hosts(1), files);

    EXPECT_EQ(events->finished, 1);
    // The server never saw more than four requests at once.
    EXPECT_EQ(server.activeRequests().max(), 4);
    auto log = server.log().snapshot();
    ASSERT_EQ(log.size(), 6u);
    // Once sorted by arrival, the fifth request must not come before the earliest finish among the
    // first four.
    std::sort(log.begin(), log.end(), [](const auto& a, const auto& b) { return a.arrived < b.arrived; });
    auto firstEnd = log[0].finished;
    for (int i = 0; i < 4; ++i)
        firstEnd = std::min(firstEnd, log[i].finished);
    EXPECT_GE(log[4].arrived, firstEnd);
    // 6 × 40000 = 240000 bytes, each counted once.
    EXPECT_EQ(events->progressSum(), 6 * 40000);
}

TEST_F(SchedulerTest, FirstErrorStopsEverythingAndTheNextRunUsesTheNextHost) {
    ASSERT_TRUE(server.start(2));
    // Host 0 answers 503 to every request; host 1 stays healthy.
    FaultRule hostZeroDown;
    hostZeroDown.host = 0;
    hostZeroDown.status = 503;
    server.addRule(hostZeroDown);
    FileInfoList files;
    for (int i = 0; i < 6; ++i)
        files.push_back(srcFile("f" + std::to_string(i) + ".bin", noise(3000, i)));
    const std::vector<FileInfo> members = blobMembers("pak/b.pak", "m", {10, 20, 30}, 2);
    files.insert(files.end(), members.begin(), members.end());
    // Read before the run, since other tests of the process also move the shared index.
    const unsigned before = GameFileDownloadScheduler::hostIndex();

    {
        WorkerThread worker;
        auto events = run(worker, hosts(2), files);
        std::this_thread::sleep_for(200ms);  // later failures of the run must stay silent
        worker.run([] {});
        EXPECT_EQ(events->errors.size(), 1u);
        // The 503 reaches the listener as code -1.
        EXPECT_EQ(events->errors[0].first, -1);
        EXPECT_EQ(events->finished, 0);
        // nextHost stores before % 2, then the one reported error adds one: starting from 0, the
        // index becomes 1.
        EXPECT_EQ(GameFileDownloadScheduler::hostIndex(), before % 2 + 1);
        // Every request of the failed run went to host 0, the host chosen for the whole run.
        for (const auto& r : server.log().snapshot())
            EXPECT_EQ(r.host, 0);
    }
    server.log().clear();
    WorkerThread worker;
    // The second run takes the moved index and so uses host 1 for every file.
    auto events = run(worker, hosts(2), files);
    EXPECT_EQ(events->finished, 1);
    EXPECT_TRUE(events->errors.empty());
    for (const auto& r : server.log().snapshot())
        EXPECT_EQ(r.host, 1);
    // All six files and the three members arrive intact.
    for (const FileInfo& f : files) {
        EXPECT_TRUE(Md5Checker().checkByMd5(wide(dest / f.file), f.md5)) << f.file;
    }
}

// Each bad entry is rejected before it claims a path, so good.bin, listed after them, still
// downloads.
TEST_F(SchedulerTest, BadEntriesAreLeftOutWithoutWritingAnything) {
    LogCapture log;
    ASSERT_TRUE(server.start(1));
    FileInfo good = srcFile("good.bin", "good");
    FileInfo odd = good;
    // A type with no factory.
    odd.fileType = "patch";
    FileInfo escape = good;
    escape.file = "../outside.bin";
    FileInfo absolute = good;
    // An absolute path outside dest.
    absolute.file = (fs::path(sandboxDir()) / "abs.bin").string();
    FileInfo member = good;
    member.fileType = "merge";
    member.file = "..\\merged.bin";
    FileInfo duplicate = good;
    // Expected to resolve to good.bin's path, so it is dropped as a duplicate.
    duplicate.file = "./good.bin";

    WorkerThread worker;
    auto events = run(worker, hosts(1), {odd, escape, absolute, member, good, duplicate});

    EXPECT_EQ(events->finished, 1);
    EXPECT_TRUE(log.contains("invalid file type patch"));
    EXPECT_TRUE(log.contains("unsafe file name ../outside.bin"));
    EXPECT_TRUE(log.contains("unsafe file name ..\\merged.bin"));
    EXPECT_TRUE(log.contains("duplicate file ./good.bin"));
    EXPECT_FALSE(fs::exists(fs::path(sandboxDir()) / "outside.bin"));
    EXPECT_FALSE(fs::exists(fs::path(sandboxDir()) / "merged.bin"));
    EXPECT_FALSE(fs::exists(fs::path(sandboxDir()) / "abs.bin"));
    // Only good.bin was requested.
    EXPECT_EQ(server.log().snapshot().size(), 1u);
    EXPECT_EQ(readFile(dest / "good.bin"), "good");
}

// The server is never started: with no hosts, the one task fails, error -1 is reported, and
// finished never comes.
TEST_F(SchedulerTest, WithoutHostsTheFirstTaskFails) {
    const FileInfoList files = {srcFile("a.bin", "a")};
    WorkerThread worker;
    auto events = run(worker, {}, files);
    ASSERT_EQ(events->errors.size(), 1u);
    EXPECT_EQ(events->errors[0].first, -1);
    EXPECT_EQ(events->finished, 0);
}

TEST_F(SchedulerTest, CancelledRunEmitsNothingMore) {
    ASSERT_TRUE(server.start(1));
    FaultRule slow;
    // Throttled to 100000 bytes per second, so the 800000 bytes are still in flight when cancel
    // comes.
    slow.bytesPerSecond = 100000;
    server.addRule(slow);
    FileInfoList files;
    for (int i = 0; i < 3; ++i)
        files.push_back(srcFile("f" + std::to_string(i) + ".bin", noise(200000, i)));
    const std::vector<FileInfo> members = blobMembers("pak/c.pak", "m", {100000, 100000}, 3);
    files.insert(files.end(), members.begin(), members.end());

    WorkerThread worker;
    auto events = run(worker, hosts(1), files, false);
    // Cancels only after some bytes have been reported, so tasks are running.
    ASSERT_TRUE(WaitUntil([&] { return events->progressSum() > 0; }));
    worker.run([&] { scheduler->cancel(); });
    // Number of progress events seen up to the cancel.
    const size_t seen = [&] {
        std::lock_guard<std::mutex> lock(events->mutex);
        return events->progress.size();
    }();
    // After half a second and a drained worker, no further progress, finished or error may appear.
    std::this_thread::sleep_for(500ms);
    worker.run([] {});
    std::lock_guard<std::mutex> lock(events->mutex);
    EXPECT_EQ(events->progress.size(), seen);
    EXPECT_EQ(events->finished, 0);
    EXPECT_TRUE(events->errors.empty());
}

// 20 source files, one non-ASCII name and three blobs of ten members make 51 entries; the server
// splits replies into pieces of at most 4096 bytes.
TEST_F(SchedulerTest, MixedRunOfFiftyOneFilesArrivesWithEveryMd5Right) {
    ASSERT_TRUE(server.start(1));
    FaultRule pieces;
    pieces.pieceMax = 4096;
    server.addRule(pieces);
    FileInfoList files;
    int64_t total = 0;
    for (int i = 0; i < 20; ++i) {
        // Names mix '/' and '\\' separators; sizes run 1000, 4000, … 58000 bytes.
        files.push_back(srcFile("src/" + std::to_string(i) + "\\file.bin", noise(1000 + 3000 * i, 100 + i)));
    }
    files.push_back(srcFile("资源/图.bin", noise(777, 7)));
    for (int blob = 0; blob < 3; ++blob) {
        std::vector<size_t> sizes;
        for (int i = 0; i < 10; ++i)
            sizes.push_back(static_cast<size_t>((i * 7919 + blob * 104729) % 50000));
        const auto members = blobMembers("pak/" + std::to_string(blob) + ".pak",
                                         "merge/" + std::to_string(blob) + "/m", sizes, 10 + blob);
        files.insert(files.end(), members.begin(), members.end());
    }
    for (const FileInfo& f : files)
        total += f.fileSize;

    WorkerThread worker;
    auto events = run(worker, hosts(1), files);

    EXPECT_EQ(events->finished, 1);
    EXPECT_TRUE(events->errors.empty());
    EXPECT_EQ(events->progressSum(), total);
    EXPECT_LE(server.activeRequests().max(), 4);
    for (int blob = 0; blob < 3; ++blob) {  // one task per blob, one range for its members
        // Each blob totals under 500007 bytes, so all its members come in one request.
        EXPECT_EQ(server.requestsFor("/pak/" + std::to_string(blob) + ".pak").size(), 1u) << blob;
    }
    for (const FileInfo& f : files) {
        std::string native = f.file;
        std::replace(native.begin(), native.end(), '\\', '/');
        // Paths are read back with '/' as the test converted them, and no .dwn resume record may
        // remain.
        EXPECT_TRUE(Md5Checker().checkByMd5(wide(dest / native), f.md5)) << f.file;
        EXPECT_FALSE(fs::exists(dest / (native + ".dwn"))) << f.file;
    }
}

}  // namespace
}  // namespace zu
