/*
 * Tests the two download tasks against a local fault-injecting HTTP server that serves files from
 * the fixture's `root`. Each test builds `FileInfo` entries, either merge members that are byte
 * spans of one served blob or whole files. It runs a task on a `WorkerThread` through the
 * fixture's `run`, which records progress, finish and error signals in shared `DownloadEvents`.
 * Checks then cover the HTTP ranges the server logged, the bytes left under `dest` and the
 * reported error codes. Some tests change the disk: they mount a small file system, fill it, or
 * plant links and FIFOs where a download writes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include <gtest/gtest.h>

#include "launcher/update/tasks/merge_download_task.h"
#include "launcher/update/tasks/normal_download_task.h"
#include "launcher/update/testing/update_test_support.h"
#include "launcher/update/transfer/data_file_writer.h"
#include "launcher/update/transfer/engine_error.h"
#include "launcher/update/transfer/local_file_list_store.h"
#include "tools/fault_server/fault_server.h"
#include "zu/testing/deadline.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

using namespace zu::testing;
using namespace std::chrono_literals;
using testserver::FaultRule;
using testserver::FaultServer;

// Built from ints, so the products in the tests stay in range: 17 * MiB is 17825792.
constexpr int64_t MiB = 1024 * 1024;

// Lets whatever waits on the FIFO at `path` go on: a writer waits for a reader and a reader for
// a writer, so both ends are opened, what was written is taken and both are closed again.
void releaseFifoWaiters(const fs::path& path) {
    // A non-blocking read open succeeds even with no writer, and it comes first so that the
    // non-blocking write open below finds a reader and does not fail with ENXIO.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0) {
        char buffer[1 << 16];
        // Drains whatever a freed writer put in, so it is not left blocked on a full pipe; the
        // loop ends on 0 (no writer) or -1 (EAGAIN, nothing more to read).
        while (::read(reader, buffer, sizeof buffer) > 0) {
        }
        ::close(reader);
    }
    if (writer >= 0)
        ::close(writer);
}

// Runs `work` on a thread of its own; returns whether it ended by itself within the long wait.
// Work still waiting on the FIFO at `fifo` by then is freed until it ends, so a test that finds
// a wait fails instead of hanging.
bool endsWithoutWaitingOn(const fs::path& fifo, const std::function<void()>& work) {
    // The future from std::async blocks in its destructor, so work that hangs must be freed before
    // this function can return; hence the loop below rather than an early return.
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(zu::testing::kLongWait) == std::future_status::ready) {
        done.get();
        return true;
    }
    // Ignoring SIGPIPE applies to the whole test process and stays in effect after this call.
    std::signal(SIGPIPE, SIG_IGN);  // a writer freed this way then meets a FIFO nobody reads
    // Repeats every 100 ms because the work may open the FIFO again after each release.
    while (done.wait_for(100ms) != std::future_status::ready)
        releaseFifoWaiters(fifo);
    done.get();
    return false;
}

// The bytes of the regular file at `path`; nothing for anything else, so that a check never waits
// on a FIFO a run left.
std::optional<std::string> regularFileBytes(const fs::path& path) {
    // symlink_status does not follow links, so a symlink, a FIFO, a folder or a missing name all
    // give nothing, and comparing that with the expected bytes fails.
    if (fs::symlink_status(path).type() != fs::file_type::regular)
        return std::nullopt;
    return readFile(path);
}

class DownloadTaskTest : public ::testing::Test {
public:
    // Both folders lie in the sandbox; tests that mount a disk or plant names point `dest`
    // somewhere else for their own run.
    fs::path root = fs::path(sandboxDir()) / "www";
    fs::path dest = fs::path(sandboxDir()) / "temp";
    FaultServer server{root};
    std::string blob;

    void SetUp() override {
        fs::create_directories(root);
        // Fails the test at once when the server cannot start, since no task could then fetch
        // anything.
        ASSERT_TRUE(server.start(1));
    }

    // Every merge member's MD5 and expected bytes come from this blob, so call this before
    // `member`.
    void makeBlob(size_t size) {
        blob = noise(size, 99);
        writeFile(root / "pak" / "blob.bin", blob);
    }

    // A span of the blob at [offset, offset + size), fetched through a range request on
    // pak/blob.bin, with the MD5 of exactly those bytes.
    FileInfo member(const std::string& name, int64_t offset, int64_t size) const {
        FileInfo f;
        f.file = name;
        f.fileType = "merge";
        f.offset = offset;
        f.fileSize = size;
        f.md5 = md5Of(blob.substr(offset, size));
        f.url = "pak/blob.bin";
        f.host = server.baseUrl();
        return f;
    }

    // A file fetched whole from `url` (below the served folder) that holds `content`.
    FileInfo wholeFile(const std::string& name, const std::string& url, const std::string& content) const {
        FileInfo f;
        f.file = name;
        f.fileType = "src";
        f.fileSize = static_cast<int64_t>(content.size());
        f.md5 = md5Of(content);
        f.url = url;
        f.host = server.baseUrl();
        return f;
    }

    // Runs one task on a worker loop until it finishes or fails, calling `meanwhile` once it
    // started; returns its events.
    template <class Task>
    std::shared_ptr<DownloadEvents> run(const std::vector<FileInfo>& files, WorkerThread& worker,
                                        const std::function<void()>& meanwhile = {}) {
        // Shared with the signal lambdas, so the records outlive this call while the worker may
        // still emit.
        auto events = std::make_shared<DownloadEvents>();
        auto* task = worker.make<Task>(fastTransfers());
        auto* receiver = worker.make<winSignal::Object>();
        worker.run([&] {
            // DirectConnection runs the handler on the emitting thread, so progress is pushed
            // under the events' own mutex.
            winSignal::Connect(
                task, &IDownloadTask::progress, receiver,
                [events](long long n) {
                    std::lock_guard<std::mutex> lock(events->mutex);
                    events->progress.push_back(n);
                },
                winSignal::DirectConnection);
            DownloadEvents::recordEndings(events, task, receiver);
            for (const FileInfo& f : files)
                task->addFile(f);
            // The task starts only after every file is added and every connection is made, so no
            // early signal is lost.
            task->start(wide(dest));
        });
        // Runs on the test thread while the task works on the worker, e.g. to fill the disk while
        // data arrives.
        if (meanwhile)
            meanwhile();
        // A task that neither finishes nor fails fails the test here and still returns its events
        // to check.
        EXPECT_TRUE(WaitUntil([&] { return events->ended(); }, zu::testing::kLongWait));
        return events;
    }

    std::vector<std::string> rangesAsked() const {
        std::vector<std::string> ranges;
        for (const auto& r : server.requestsFor("/pak/blob.bin"))
            ranges.push_back(r.range);
        return ranges;
    }

    bool memberIsRight(const FileInfo& m) const {
        // Compares the file at the member's name with the blob's span; a missing or non-regular
        // file is nothing and never equal.
        return regularFileBytes(dest / m.file) == blob.substr(m.offset, m.fileSize);
    }
};

TEST_F(DownloadTaskTest, MergeBatchesAskExactlyTheRangesOfTheirMembers) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> members;  // offset, size
        std::vector<std::string> ranges;
    };
    // In the first case, 2 MiB to 12 MiB is a 10 MiB gap, so the batches are 0-2097151 (2 MiB - 1)
    // and 12582912-13631487 (12 MiB to 13 MiB - 1). In the second, the 12 MiB member ends its
    // batch at 16777215, and the 100-byte member after it is fetched alone.
    const Case cases[] = {
        {"a gap of 10 MiB splits",
         {{0, MiB}, {MiB, MiB}, {12 * MiB, MiB}},
         {"bytes=0-2097151", "bytes=12582912-13631487"}},
        {"the member reaching 10 MiB closes the batch",
         {{0, 4 * MiB}, {4 * MiB, 12 * MiB}, {16 * MiB, 100}},
         {"bytes=0-16777215", "bytes=16777216-16777315"}},
        {"bytes between members are fetched and dropped", {{100, 50}, {1000, 50}}, {"bytes=100-1049"}},
    };
    // 17 MiB covers the farthest member end, 16 MiB + 100.
    makeBlob(17 * MiB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without earlier member files and with an empty request log.
        fs::remove_all(dest);
        server.log().clear();
        std::vector<FileInfo> members;
        int64_t total = 0;
        for (const auto& [offset, size] : c.members) {
            members.push_back(member("m" + std::to_string(members.size()) + ".bin", offset, size));
            total += size;
        }
        WorkerThread worker;
        auto events = run<MergeDownloadTask>(members, worker);

        EXPECT_EQ(events->finished, 1);
        EXPECT_TRUE(events->errors.empty());
        EXPECT_EQ(rangesAsked(), c.ranges);
        // Progress adds up to the members' sizes only; the 850 gap bytes of the third case are not
        // counted.
        EXPECT_EQ(events->progressSum(), total);
        for (const FileInfo& m : members)
            EXPECT_TRUE(memberIsRight(m)) << m.file;
    }
}

TEST_F(DownloadTaskTest, MembersAreCutRightFromRandomSmallPieces) {
    makeBlob(300000);
    FaultRule pieces;
    // The server sends its replies in pieces of up to 700 bytes, so member boundaries fall inside
    // pieces.
    pieces.pieceMax = 700;
    server.addRule(pieces);
    // Gaps, back-to-back members, one inside another, two names for one span, overlap, and a
    // manifest MD5 in upper-case hex.
    FileInfo upper = member("upper.bin", 140000, 9000);
    // Only the hex letters change case; the task is expected to match this MD5 regardless of case.
    std::transform(upper.md5.begin(), upper.md5.end(), upper.md5.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::vector<FileInfo> members = {
        member("a/one.bin", 10, 40000),
        member("a/two.bin", 40010, 1),
        member("b/three.bin", 40011, 59989),
        member("inner.bin", 50000, 5000),
        member("same.bin", 50000, 5000),
        member("over.bin", 99000, 30000),
        member("far.bin", 200000, 100000),
        member("中文/成员.dat", 130000, 7),
        upper,
    };
    WorkerThread worker;
    auto events = run<MergeDownloadTask>(members, worker);

    EXPECT_EQ(events->finished, 1);
    EXPECT_TRUE(events->errors.empty());
    int64_t total = 0;
    for (const FileInfo& m : members) {
        EXPECT_TRUE(memberIsRight(m)) << m.file;
        total += m.fileSize;
    }
    EXPECT_EQ(events->progressSum(), total);
    // One range from the lowest offset, 10, to far.bin's end, 200000 + 100000 - 1 = 299999. No gap
    // here reaches 10 MiB, so nothing splits.
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{"bytes=10-299999"});
}

TEST_F(DownloadTaskTest, MemberWithBadMd5IsLoggedWithoutProgressAndTheTaskGoesOn) {
    LogCapture log;
    makeBlob(5000);
    FileInfo bad = member("bad.bin", 1000, 1000);
    bad.md5 = md5Of("something else");
    const std::vector<FileInfo> members = {member("first.bin", 0, 1000), bad, member("last.bin", 2000, 3000)};
    WorkerThread worker;
    auto events = run<MergeDownloadTask>(members, worker);

    EXPECT_EQ(events->finished, 1);
    EXPECT_TRUE(events->errors.empty());
    // The bad member counts no progress, so only 1000 and 3000 are reported.
    EXPECT_EQ(events->progress, (std::vector<long long>{1000, 3000}));
    EXPECT_TRUE(log.contains("check:bad.bin md5 fail"));
    EXPECT_TRUE(fs::exists(dest / "bad.bin"));  // left for the copy task's check to refuse
    EXPECT_TRUE(memberIsRight(members[2]));
}

TEST_F(DownloadTaskTest, ZeroSizeMembersGetEmptyFilesWithoutAnyEmptyRange) {
    makeBlob(4000);
    FileInfo stale = member("empty/zero.bin", 4000, 0);
    // Stale bytes at a zero-size member's name must be cut to an empty file.
    writeFile(dest / "empty/zero.bin", "left over");
    const std::vector<FileInfo> onlyEmpty = {member("zero0.bin", 0, 0), stale};
    {
        WorkerThread worker;
        auto events = run<MergeDownloadTask>(onlyEmpty, worker);
        EXPECT_EQ(events->finished, 1);
        // Empty members alone make no request at all.
        EXPECT_TRUE(rangesAsked().empty());
        EXPECT_EQ(fs::file_size(dest / "zero0.bin"), 0u);
        EXPECT_EQ(fs::file_size(dest / "empty/zero.bin"), 0u);
    }
    const std::vector<FileInfo> mixed = {member("z1.bin", 100, 0), member("data.bin", 100, 200),
                                         member("z2.bin", 300, 0)};
    WorkerThread worker;
    auto events = run<MergeDownloadTask>(mixed, worker);
    EXPECT_EQ(events->finished, 1);
    // Zero-size members at 100 and 300 widen no range: only data.bin's 100..299 is asked.
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{"bytes=100-299"});
    EXPECT_TRUE(memberIsRight(mixed[1]));
    EXPECT_EQ(fs::file_size(dest / "z1.bin"), 0u);
    EXPECT_EQ(events->progressSum(), 200);
}

TEST_F(DownloadTaskTest, ShortBatchReplyEndsTheTaskWithoutShiftingLaterMembers) {
    makeBlob(12 * MiB);
    FaultRule shortReply;  // the reply and its one retry both end early
    // With this rule the reply covers only 500 of b.bin's 1500 bytes, while a.bin's 500 fit whole.
    shortReply.shortReplyAfter = 600;
    server.addRule(shortReply);
    const std::vector<FileInfo> members = {member("a.bin", 0, 500), member("b.bin", 500, 1500),
                                           member("c.bin", 11 * MiB, 1000)};
    WorkerThread worker;
    auto events = run<MergeDownloadTask>(members, worker);
    // The pause and the empty job on the worker give a late signal a chance to arrive before the
    // counts are checked.
    std::this_thread::sleep_for(100ms);
    worker.run([] {});

    ASSERT_EQ(events->errors.size(), 1u);
    EXPECT_EQ(events->errors[0].first, -1);
    EXPECT_EQ(events->finished, 0);
    EXPECT_EQ(events->progress, std::vector<long long>{500});
    EXPECT_TRUE(memberIsRight(members[0]));
    EXPECT_FALSE(fs::exists(dest / "c.bin"));
    for (const std::string& range : rangesAsked())
        EXPECT_EQ(range.rfind("bytes=11534336", 0), std::string::npos);
}

TEST_F(DownloadTaskTest, MergeFailuresCarryTheirCodes) {
    makeBlob(10000);
    {
        SCOPED_TRACE("HTTP error after the retry");
        FaultRule notFound;
        notFound.status = 404;
        server.addRule(notFound);
        WorkerThread worker;
        // The 404 holds for the retry as well, so the task gives up with -1 and writes no member.
        auto events = run<MergeDownloadTask>({member("a.bin", 0, 10)}, worker);
        ASSERT_EQ(events->errors.size(), 1u);
        EXPECT_EQ(events->errors[0].first, -1);
        EXPECT_FALSE(fs::exists(dest / "a.bin"));
        // Rules are cleared so the later cases fetch normally.
        server.clearRules();
    }
    {
        SCOPED_TRACE("member file cannot be opened");
        // A regular file where the member's folder must be created.
        writeFile(dest / "blocked", "a regular file where a folder is expected");
        WorkerThread worker;
        auto events = run<MergeDownloadTask>({member("blocked/a.bin", 0, 10)}, worker);
        ASSERT_EQ(events->errors.size(), 1u);
        EXPECT_EQ(events->errors[0].first, -10);
    }
    {
        SCOPED_TRACE("member cannot be written");
        // Expected to stop writes past 4096 bytes while in scope, so the 10000-byte member fails
        // with -12 and reports no progress.
        FileSizeLimit limit(4096);
        WorkerThread worker;
        auto events = run<MergeDownloadTask>({member("full.bin", 0, 10000)}, worker);
        ASSERT_EQ(events->errors.size(), 1u);
        EXPECT_EQ(events->errors[0].first, -12);
        EXPECT_TRUE(events->progress.empty());
    }
    {
        SCOPED_TRACE("member finds the disk full");
        // Makes data-file writes fail with ENOSPC; it is reset right after the run so later cases
        // write normally.
        setDataFileWriteErrorForTesting(ENOSPC);
        WorkerThread worker;
        auto events = run<MergeDownloadTask>({member("nospace.bin", 0, 10000)}, worker);
        setDataFileWriteErrorForTesting(0);
        ASSERT_EQ(events->errors.size(), 1u);
        EXPECT_EQ(events->errors[0].first, -11);
    }
    {
        SCOPED_TRACE("member path too long");
        WorkerThread worker;
        // A single 300-character name, longer than common file systems allow for one name.
        auto events = run<MergeDownloadTask>({member(std::string(300, 'n'), 0, 10)}, worker);
        ASSERT_EQ(events->errors.size(), 1u);
        EXPECT_EQ(events->errors[0].first, -13);
    }
}

// Takes every free inode of the file system that holds `folder` with empty files; returns
// whether none is left.
bool takeEveryInode(const fs::path& folder) {
    // O_EXCL makes each name new; any failure other than ENOSPC, or 100000 files without one,
    // gives false.
    for (int i = 0; i < 100000; ++i) {
        const int fd = ::open((folder / ("inode" + std::to_string(i))).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return errno == ENOSPC;
        ::close(fd);
    }
    return false;
}

// A download folder on a file system that really fills: whichever write meets the full disk,
// the task ends with the space error, never the write or open failure. A disk full of data still
// makes new files (they take an inode, not a block), so the files a download makes meet the full
// disk only where the inodes are taken too.
TEST_F(DownloadTaskTest, DiskThatReallyFillsIsTheSpaceErrorAtEveryWrite) {
    makeBlob(200000);
    const FileInfo whole = wholeFile("whole.bin", "pak/blob.bin", blob);
    const fs::path disk = fs::path(sandboxDir()) / "disk";
    enum class When { BeforeStart, OnceDataArrives };
    const struct {
        const char* name;
        bool merged;
        When fill;
        // The merged stages leave 8192 bytes free, so files can still be opened and the first
        // member writes meet the full disk.
        off_t room;        // bytes left free by the filler
        bool noInode;      // no file can be made either
        // A partial data file without its progress record, so the task must create the record.
        bool earlierData;  // the data file of an earlier run is there, without its record
    } stages[] = {
        {"progress record's first write", false, When::BeforeStart, 0, false, false},
        {"progress record's creation", false, When::BeforeStart, 0, true, true},
        {"data file's creation", false, When::BeforeStart, 0, true, false},
        {"data file", false, When::OnceDataArrives, 0, false, false},
        {"merged members", true, When::BeforeStart, 8192, false, false},
        {"merged member's creation", true, When::BeforeStart, 8192, true, false},
    };
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.name);
        // Each stage starts with no rule from the stage before.
        server.clearRules();
        if (stage.fill == When::OnceDataArrives) {
            // The whole file would take most of a minute: the disk fills while it is still arriving.
            FaultRule slow;
            // At 4000 bytes a second, the 200000-byte file takes 50 seconds.
            slow.bytesPerSecond = 4000;
            server.addRule(slow);
        }
        std::shared_ptr<DownloadEvents> events;
        bool filled = false;
        // Few inodes, so that taking them all is quick.
        const std::string failure = withSmallDisk(disk, "1m,nr_inodes=64", [&](const fs::path& reachable) {
            // Points the fixture's destination at the small disk for this stage.
            dest = reachable;
            if (stage.earlierData)
                writeFile(dest / whole.file, blob.substr(0, 1000));
            if (stage.fill == When::BeforeStart)
                filled = fillDisk(dest, stage.room) && (!stage.noInode || takeEveryInode(dest));
            std::function<void()> meanwhile;
            if (stage.fill == When::OnceDataArrives) {
                meanwhile = [&] {
                    // Waits for the first bytes of the data file and only then fills the disk, so
                    // the next write of arriving data fails.
                    filled = WaitUntil(
                                 [&] {
                                     std::error_code ec;
                                     const auto size = fs::file_size(dest / whole.file, ec);
                                     return !ec && size > 0;
                                 },
                                 zu::testing::kLongWait) &&
                             fillDisk(dest);
                };
            }
            WorkerThread worker;
            if (stage.merged) {
                events = run<MergeDownloadTask>(
                    {member("m1.bin", 0, 100000), member("m2.bin", 100000, 100000)}, worker);
            } else {
                events = run<NormalDownloadTask>({whole}, worker, meanwhile);
            }
        });
        if (!failure.empty())
            GTEST_SKIP() << "mounting is not permitted here: " << failure;
        // A stage that never filled the disk proves nothing about the space error.
        ASSERT_TRUE(filled);
        ASSERT_TRUE(events);
        ASSERT_EQ(events->errors.size(), 1u);
        // Every stage, whatever write failed, must end with -11 and that error's message.
        EXPECT_EQ(events->errors[0].first, -11);
        EXPECT_EQ(engineErrorMessage(events->errors[0].first).toStdString(), "磁盘空间不足。");
        EXPECT_EQ(events->finished, 0);
    }
}

// Every account may write the installation, so another one can plant a link to one of the
// player's files, or a FIFO, at any name a download writes. Nothing is written through the
// link and nothing waits on the FIFO: the run ends byte-exact where the name may be made anew,
// and with the write error where the data of an earlier run would be appended to.
TEST_F(DownloadTaskTest, NamesPlantedWhereADownloadWritesAreNeitherFollowedNorWaitedOn) {
    makeBlob(200000);
    const FileInfo whole = wholeFile("game.bin", "pak/blob.bin", blob);
    const std::vector<FileInfo> members = {member("m1.bin", 0, 100000), member("m2.bin", 100000, 100000),
                                           member("zero.bin", 0, 0)};
    enum class Run { Whole, Merged, FileList };
    enum class Planted { LinkToOutsideFile, Fifo };
    const struct {
        const char* name;
        Run run;
        const char* planted;  // below the case's folder
        bool madeAnew;        // else the run fails with the write error
        bool fifoOnly;        // the file is only read there, and renamed over: a link is no harm
    } cases[] = {
        {"data file", Run::Whole, "temp/game.bin", false, false},
        {"progress record", Run::Whole, "temp/game.bin.dwn", true, false},
        {"merged member", Run::Merged, "temp/m1.bin", true, false},
        {"empty merged member", Run::Merged, "temp/zero.bin", true, false},
        {"file list's temporary file", Run::FileList, "Client/local_filelist.json.tmp", true, false},
        {"file list", Run::FileList, "Client/local_filelist.json", true, true},
    };
    const std::string outsideBytes = "the player's own save";
    int index = 0;
    for (const auto& c : cases) {
        for (const Planted planted : {Planted::LinkToOutsideFile, Planted::Fifo}) {
            // Each case runs once with a link to a file outside the folders and once with a FIFO
            // at the same name.
            const bool fifo = planted == Planted::Fifo;
            if (c.fifoOnly && !fifo)
                continue;
            SCOPED_TRACE(std::string(c.name) + (fifo ? ", a FIFO" : ", a link to an outside file"));
            // A fresh folder per run, so one case's planted name cannot reach another.
            const fs::path folder = fs::path(sandboxDir()) / ("planted" + std::to_string(index++));
            dest = folder / "temp";
            const fs::path client = folder / "Client";
            const fs::path outside = folder / "player" / "save.dat";
            const fs::path name = folder / c.planted;
            fs::create_directories(dest);
            fs::create_directories(client);
            writeFile(outside, outsideBytes);
            // The outside file's mode is set and later checked, so a task that chmods through the
            // link is caught.
            fs::permissions(outside, fs::perms(0640));
            if (fifo) {
                ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
            } else {
                fs::create_symlink(outside, name);
            }

            std::shared_ptr<DownloadEvents> events;
            bool listSaved = false;
            // A run that blocks opening the FIFO is freed and counted as failing rather than
            // hanging the test.
            const bool ended = endsWithoutWaitingOn(name, [&] {
                WorkerThread worker;
                if (c.run == Run::Whole) {
                    events = run<NormalDownloadTask>({whole}, worker);
                } else if (c.run == Run::Merged) {
                    events = run<MergeDownloadTask>(members, worker);
                } else {
                    // Saves the local file list into `client`, where the planted name lies for the
                    // two file-list cases.
                    LocalFileListStore store;
                    store.setDirectory(wide(client));
                    store.addFile(whole);
                    listSaved = store.save();
                }
            });
            EXPECT_TRUE(ended) << "the run waits on the FIFO";
            EXPECT_EQ(fs::symlink_status(outside).type(), fs::file_type::regular);
            EXPECT_TRUE(regularFileBytes(outside) == outsideBytes) << "the outside file was written";
            // fs::status follows links, but `outside` is checked above to be a regular file
            // itself.
            EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0640));
            const fs::file_type left = fs::symlink_status(name).type();

            if (c.run == Run::FileList) {
                EXPECT_TRUE(listSaved);
                // The saved list holds exactly the one entry, and no temporary file is left next
                // to it.
                EXPECT_EQ(regularFileBytes(client / LocalFileListStore::kFileName),
                          LocalFileListStore::serialize({{whole.file, whole}}));
                // `+=` appends to the file name, making local_filelist.json.tmp rather than a path
                // component.
                const fs::path temporary = (client / LocalFileListStore::kFileName) += ".tmp";
                EXPECT_EQ(fs::symlink_status(temporary).type(), fs::file_type::not_found);
                continue;
            }
            if (!events) {
                ADD_FAILURE() << "the task never ran";
                continue;
            }
            if (!c.madeAnew) {
                // Reads the code safely even when the task reported no error, so the count check
                // below reports the failure.
                const int code = events->errors.empty() ? 0 : events->errors[0].first;
                EXPECT_EQ(events->errors.size(), 1u);
                EXPECT_EQ(code, kEngineCannotWrite);
                EXPECT_EQ(engineErrorMessage(code).toStdString(), "文件写入失败，请检查磁盘权限。");
                EXPECT_EQ(events->finished, 0);
                // The task leaves the planted name in place instead of removing it.
                EXPECT_EQ(left, fifo ? fs::file_type::fifo : fs::file_type::symlink);  // left for its owner
                continue;
            }
            EXPECT_TRUE(events->errors.empty());
            EXPECT_EQ(events->finished, 1);
            if (c.run == Run::Whole) {
                EXPECT_TRUE(regularFileBytes(dest / whole.file) == blob);
                // After a whole-file download the `.dwn` record name is gone, so even a planted
                // link or FIFO there was replaced and removed.
                EXPECT_EQ(left, fs::file_type::not_found);  // a finished download keeps no record
            } else {
                for (const FileInfo& m : members)
                    EXPECT_TRUE(memberIsRight(m)) << m.file;
            }
        }
    }
}

TEST_F(DownloadTaskTest, CancelledMergeTaskStaysSilent) {
    makeBlob(200000);
    FaultRule stall;
    // Stalls 3 seconds after 50000 bytes, well inside the one 0-199999 batch of both members.
    stall.stallAfter = 50000;
    stall.stallFor = 3000ms;
    server.addRule(stall);
    WorkerThread worker;
    auto events = std::make_shared<DownloadEvents>();
    auto* task = worker.make<MergeDownloadTask>(fastTransfers());
    auto* receiver = worker.make<winSignal::Object>();
    worker.run([&] {
        winSignal::Connect(
            task, &IDownloadTask::finished, receiver, [events] { ++events->finished; },
            winSignal::DirectConnection);
        winSignal::Connect(
            task, &IDownloadTask::error, receiver,
            [events](int code, const std::string& t) { events->errors.emplace_back(code, t); },
            winSignal::DirectConnection);
        task->addFile(member("a.bin", 0, 100000));
        task->addFile(member("b.bin", 100000, 100000));
        task->start(wide(dest));
    });
    // Waits until the request has reached the server, then lets some data flow, so cancel hits a
    // running transfer.
    ASSERT_TRUE(server.log().waitForCount(1, zu::testing::kLongWait));
    std::this_thread::sleep_for(100ms);
    worker.run([&] { task->cancel(); });
    // Waits and drains the worker so any late signal would have been recorded.
    std::this_thread::sleep_for(300ms);
    worker.run([] {});
    EXPECT_EQ(events->finished, 0);
    EXPECT_TRUE(events->errors.empty());
    // Only the first request, so cancel made no retry.
    EXPECT_EQ(server.log().snapshot().size(), 1u);
}

TEST_F(DownloadTaskTest, NormalTaskReportsChunksAndPassesErrorsOn) {
    const std::string content = noise(300000, 5);
    writeFile(root / "files" / "game.exe", content);
    // The backslash in the name must become a folder separator, giving dest/bin/game.exe.
    const FileInfo f = wholeFile("bin\\game.exe", "files/game.exe", content);
    {
        WorkerThread worker;
        auto events = run<NormalDownloadTask>({f}, worker);
        EXPECT_EQ(events->finished, 1);
        EXPECT_EQ(events->progressSum(), f.fileSize);
        EXPECT_TRUE(readFile(dest / "bin/game.exe") == content);
    }
    FileInfo missing = f;
    missing.file = "missing.bin";
    missing.url = "files/missing.bin";
    WorkerThread worker;
    // The server has no such file, so the request fails, and the task must report -1 and never
    // finish.
    auto events = run<NormalDownloadTask>({missing}, worker);
    ASSERT_EQ(events->errors.size(), 1u);
    EXPECT_EQ(events->errors[0].first, -1);
    EXPECT_EQ(events->finished, 0);
}

}  // namespace
}  // namespace zu
