// The updater's worker against a local file server: whole runs, updates, pause and resume,
// the error codes, and the release of a running download.
#include "launcher/update/updater/zu_update_worker.h"

#include <cerrno>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "launcher/foundation/testing/planted_name.h"
#include "launcher/update/testing/game_update_test_support.h"
#include "launcher/update/transfer/data_file_writer.h"
#include "launcher/update/transfer/engine_error.h"
#include "launcher/update/transfer/local_file_list_store.h"
#include "launcher/update/transfer/update_progress.h"
#include "launcher/update/updater/update_folders.h"
#include "zu/testing/deadline.h"

namespace zu {
namespace {

using namespace zu::testing;
using namespace std::chrono_literals;
using testserver::FaultRule;

// Event ids as the recorder sees them. A successful run sends them in the order start, milestones,
// download result, unzip start, update result, unzip finish.
enum : qint64 {
    kStartDownload = 502549,
    kMilestone = 501471,
    kDownloadResult = 502550,
    kUnzipStart = 501470,
    kUnzipFinish = 501469,
    kUpdateResult = 501468,
};

// The recorder is a shared_ptr because each slot lambda holds its own copy. worker is null until
// makeWorker and again after release.
class UpdateWorkerTest : public ::testing::Test, public GameUpdateFixture {
public:
    std::shared_ptr<UpdateRecorder> recorder = std::make_shared<UpdateRecorder>();
    ZuUpdateWorker* worker = nullptr;

    void SetUp() override { ASSERT_TRUE(server.start(1)); }

    // A worker still alive is released and awaited so no run outlives the test, and the free-space
    // query is reset so a later test gets the default.
    void TearDown() override {
        if (worker)
            release();
        setFreeSpaceQueryForTesting({});
    }

    // Every slot uses a direct connection, so it runs on the thread that emits the signal. The
    // recorder's mutex therefore guards the finished count and the failures. A Report holds
    // percent-mille, bytes done, total, speed and status at indices 0 to 4.
    void makeWorker() {
        worker = new ZuUpdateWorker(options(recorder));
        auto rec = recorder;
        winSignal::Connect(
            worker, &ZuUpdateWorker::progress, worker,
            [rec](int p, int64_t done, int64_t total, int64_t speed, int status) {
                rec->addReport({p, done, total, speed, status});
            },
            winSignal::DirectConnection);
        winSignal::Connect(
            worker, &ZuUpdateWorker::finished, worker,
            [rec] {
                std::lock_guard<std::mutex> lock(rec->mutex);
                ++rec->finished;
            },
            winSignal::DirectConnection);
        winSignal::Connect(
            worker, &ZuUpdateWorker::failure, worker,
            [rec](int code, const QString& msg) {
                std::lock_guard<std::mutex> lock(rec->mutex);
                rec->failures.emplace_back(code, msg);
            },
            winSignal::DirectConnection);
    }

    // Releases the worker as its owner does and waits until it is gone.
    void release() {
        // The token is taken before DeleteLater, and the pointer is cleared so that TearDown does
        // not release the same worker twice.
        const auto token = worker->LifeToken();
        worker->DeleteLater();
        worker = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return token.expired(); }));
    }

    void downloadGame(const QVariantList& pkgList) {
        ZuUpdateWorker* w = worker;
        const QVariantList h = hosts();
        // The start is queued so that it runs on the worker's own thread. The hosts and the list
        // are captured by value so they outlive this call.
        w->InvokeMethod([w, h, pkgList] { w->startDownloadGame(h, pkgList); }, winSignal::QueuedConnection);
    }
    void updatePkgList(const QString& type, const QVariantList& pkgList) {
        ZuUpdateWorker* w = worker;
        const QVariantList h = hosts();
        w->InvokeMethod([w, h, type, pkgList] { w->startUpdatePkgList(type, h, pkgList); },
                        winSignal::QueuedConnection);
    }
    void pause() {
        ZuUpdateWorker* w = worker;
        // A blocking queued call returns only after pause has run, so the report that pause emits
        // is already recorded when this returns.
        w->InvokeMethod([w] { w->pause(); }, winSignal::BlockingQueuedConnection);
    }
    // Waits for `count` ends in all, then for the rest of the loop turn that signalled the last
    // (the events that follow an end).
    bool waitForEnds(int count, std::chrono::milliseconds limit = zu::testing::kLongWait) {
        if (!WaitUntil([&] { return recorder->ends() >= count; }, limit))
            return false;
        // An empty blocking call returns only after the worker's loop has finished the turn that
        // emitted the end, so the events sent after finished or failure are recorded.
        worker->InvokeMethod([] {}, winSignal::BlockingQueuedConnection);
        return true;
    }

    std::string fileListOnDisk() const { return readFile(client / LocalFileListStore::kFileName); }

    // Sums fileSize over the entries. For the first test's list this is 300000 + 150000 + 40000 +
    // 1 + 70000 = 560001.
    static int64_t sizeOf(const QVariantList& entries) {
        int64_t total = 0;
        for (const QVariant& e : entries)
            total += e.toMap()["fileSize"].toLongLong();
        return total;
    }
};

// The copy phase's reports for files copied in this order.
std::vector<Report> copyReports(const QVariantList& entries, int64_t total) {
    // The first install report is 900 with both byte fields at the total. Each file then reports
    // the cumulative share copied, in thousandths. Example: after Game.exe, 300000 × 1000 / 560001
    // gives 535 before copyPerMille.
    std::vector<Report> reports{{900, total, total, 0, kStatusInstalling}};
    int64_t copied = 0;
    for (const QVariant& e : entries) {
        copied += e.toMap()["fileSize"].toLongLong();
        reports.push_back(
            {copyPerMille(static_cast<int>(copied * 1000 / total)), 0, 0, 0, kStatusInstalling});
    }
    return reports;
}

TEST_F(UpdateWorkerTest, FirstDownloadOfMixedManifest) {
    std::vector<std::string> members;
    QVariantList pkgList{srcEntry("Game.exe", noise(300000, 1)), srcEntry("资源/角色.pak", noise(150000, 2))};
    const QVariantList merged = mergeEntries(
        "merge/pack.blob", {{"data/m0.dat", 40000}, {"data/m1.dat", 1}, {"中/m2.dat", 70000}}, 333, &members);
    pkgList += merged;
    // total is 560001: two plain files plus the three merged members.
    const int64_t total = sizeOf(pkgList);
    // The local file list of an earlier installation is forgotten by a first download.
    writeFile(client / "local_filelist.json",
              fileListText({entry("old.bin", "aa", "src", 1, 0, "src/old.bin")}));

    makeWorker();
    downloadGame(pkgList);
    ASSERT_TRUE(waitForEnds(1));
    ASSERT_EQ(recorder->finished, 1);

    // Reports: the start, downloads never decreasing up to 900, then the copy per file.
    const std::vector<Report> reports = recorder->reportsCopy();
    // The floor is the start, at least one download report, and six copy reports: the 900 report
    // plus one per file for five files.
    ASSERT_GE(reports.size(), 2 + 6u);
    EXPECT_EQ(reports.front(), (Report{0, 0, total, 0, kStatusPreparing}));
    size_t i = 1;
    int64_t done = 0;
    // Download reports are read while the status is downloading. Their bytes never decrease, and
    // their percent-mille follows downloadPerMille.
    for (; i < reports.size() && reports[i][4] == kStatusDownloading; ++i) {
        EXPECT_GE(reports[i][1], done);
        done = reports[i][1];
        EXPECT_EQ(reports[i][0], downloadPerMille(done, total));
        EXPECT_EQ(reports[i][2], total);
    }
    // At least one download report came, and the last one is at 900 with every byte.
    ASSERT_GT(i, 1u);
    EXPECT_EQ(reports[i - 1][0], 900);
    EXPECT_EQ(reports[i - 1][1], total);
    EXPECT_EQ(std::vector<Report>(reports.begin() + static_cast<long>(i), reports.end()),
              copyReports(pkgList, total));

    // Events in their order, milestones one by one from 1.
    const std::vector<Event> events = recorder->eventsCopy();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0], Event(kStartDownload, {{"download_type", "游戏下载"}}));
    size_t e = 1;
    // Milestone k in this list is expected at events[k], so only the milestones that were reached
    // are compared, and e > 1 requires at least the first one.
    const int milestones[] = {1, 5, 10, 20, 30, 50, 75, 100};
    qlonglong seconds = 0;  // whole seconds since the start, so a loaded machine may pass one
    for (; e < events.size() && events[e].first == kMilestone; ++e) {
        const QVariantMap& p = events[e].second;
        EXPECT_EQ(p["process"], QVariant(milestones[e - 1]));
        EXPECT_EQ(p["download_type"], "游戏下载");
        EXPECT_EQ(p["total_size"], mebibytesText(total));
        bool isNumber = false;
        // total_second arrives as text that must parse as a whole number.
        const qlonglong elapsed = p["total_second"].toString().toLongLong(&isNumber);
        EXPECT_TRUE(isNumber) << p["total_second"].toString().toStdString();
        EXPECT_GE(elapsed, seconds);
        seconds = elapsed;
        EXPECT_EQ(p["speed"].type(), QVariant::LongLong);
    }
    EXPECT_GT(e, 1u);
    const std::vector<Event> tail(events.begin() + static_cast<long>(e), events.end());
    // In this order the download result comes before the unzip start, and the update result comes
    // before the unzip finish.
    const std::vector<Event> expectedTail{
        {kDownloadResult, {{"result", "1"}, {"download_type", "游戏下载"}}},
        {kUnzipStart, {{"type", "游戏下载"}}},
        {kUpdateResult, {{"type", "游戏下载"}, {"result", "1"}}},
        {kUnzipFinish, {{"type", "游戏下载"}, {"result", "1"}}},
    };
    EXPECT_EQ(tail, expectedTail);

    // The three members came in one range from the first member to the end of the last.
    const auto blobRequests = server.requestsFor("/merge/pack.blob");
    ASSERT_EQ(blobRequests.size(), 1u);
    const int64_t from = merged[0].toMap()["offset"].toLongLong();
    // The range is inclusive, so it ends at the last member's offset + 70000 − 1. The one-byte
    // member between them lies inside it.
    const int64_t to = merged[2].toMap()["offset"].toLongLong() + 70000 - 1;
    EXPECT_EQ(blobRequests[0].range, fmt::format("bytes={}-{}", from, to));

    std::vector<QVariantMap> recorded;
    for (const QVariant& v : pkgList)
        recorded.push_back(v.toMap());
    // Only the manifest's entries are listed, so old.bin from the earlier installation is gone.
    EXPECT_EQ(fileListOnDisk(), fileListText(recorded));
    EXPECT_EQ(readFile(client / "Game.exe"), noise(300000, 1));
    EXPECT_EQ(readFile(client / fs::u8path("资源/角色.pak")), noise(150000, 2));
    EXPECT_EQ(readFile(client / fs::u8path("中/m2.dat")), members[2]);
    // The temp folder the run made is removed after a successful run.
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(UpdateWorkerTest, UpdateFetchesOnlyOutdatedFiles) {
    const QVariantMap current = srcEntry("current.bin", noise(5000, 3));
    const QVariantMap stale = srcEntry("stale.bin", noise(7000, 4));
    const QVariantMap added = srcEntry("dir/added.bin", noise(9000, 5));
    QVariantMap recordedCurrent = current;
    // Only the letter case of the md5 differs, so current.bin is neither fetched nor counted.
    recordedCurrent["md5"] = current["md5"].toString().toUpper();  // case does not make it outdated
    QVariantMap recordedStale = stale;
    recordedStale["md5"] = "0123456789abcdef0123456789abcdef";
    const QVariantMap other = entry("other.bin", "ffff", "src", 3, 0, "src/other.bin");
    writeFile(client / "local_filelist.json", fileListText({recordedCurrent, recordedStale, other}));
    // A "temp" folder the launcher did not make keeps what is not the run's.
    writeFile(temp / "notes.txt", "mine");

    makeWorker();
    updatePkgList("游戏更新", {current, stale, added});
    ASSERT_TRUE(waitForEnds(1));
    ASSERT_EQ(recorder->finished, 1);

    EXPECT_TRUE(server.requestsFor("/src/current.bin").empty());
    EXPECT_EQ(server.requestsFor("/src/stale.bin").size(), 1u);
    // 16000 is stale.bin's 7000 plus added.bin's 9000. current.bin is not counted.
    EXPECT_EQ(recorder->reportsCopy().front(), (Report{0, 0, 16000, 0, kStatusPreparing}));
    EXPECT_EQ(recorder->eventsCopy().front(), Event(kStartDownload, {{"download_type", "游戏更新"}}));
    // Earlier records stay, the updated ones are replaced or added.
    EXPECT_EQ(fileListOnDisk(), fileListText({recordedCurrent, stale, added, other}));
    EXPECT_EQ(readFile(client / "dir" / "added.bin"), noise(9000, 5));
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(temp))
        left.push_back(entry.path());
    // The run's files are removed from temp, but notes.txt and the folder stay.
    EXPECT_EQ(left, std::vector<fs::path>{temp / "notes.txt"});
}

TEST_F(UpdateWorkerTest, UpdateWithNothingOutdatedEndsAtOnce) {
    const QVariantMap a = srcEntry("a.bin", "aaa");
    writeFile(client / "local_filelist.json", fileListText({a}));
    makeWorker();
    updatePkgList("游戏更新", {a});
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(recorder->finished, 1);
    // With nothing outdated, no report, no event, no temp folder and no request is made.
    EXPECT_TRUE(recorder->reportsCopy().empty());
    EXPECT_TRUE(recorder->eventsCopy().empty());
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(server.log().snapshot().empty());
}

TEST_F(UpdateWorkerTest, FolderWhereAGameFileBelongsIsReplacedByTheFile) {
    // As a repair finds it: a folder holding files stands at the file's path.
    writeFile(client / "a.bin" / "sub" / "x.txt", "x");
    const std::string content = noise(3000, 21);
    makeWorker();
    downloadGame({srcEntry("a.bin", content)});
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_EQ(readFile(client / "a.bin"), content);
}

TEST_F(UpdateWorkerTest, EmptyManifestNeverDividesByZero) {
    fs::create_directories(client);
    makeWorker();
    downloadGame({});
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(recorder->finished, 1);
    // With no files there are no per-file copy reports, only the start and the 900 install report.
    EXPECT_EQ(recorder->reportsCopy(),
              (std::vector<Report>{{0, 0, 0, 0, kStatusPreparing}, {900, 0, 0, 0, kStatusInstalling}}));
    EXPECT_EQ(recorder->eventIds(), (std::vector<qint64>{kStartDownload, kDownloadResult, kUnzipStart,
                                                         kUpdateResult, kUnzipFinish}));
    // The file list of an empty manifest is an empty JSON object.
    EXPECT_EQ(fileListOnDisk(), "{}\n");
    pause();  // a pause without a total reports 0
    EXPECT_EQ(recorder->reportsCopy().back(), (Report{0, 0, 0, 0, kStatusDownloading}));
}

TEST_F(UpdateWorkerTest, PauseThenResumeFromTheRecords) {
    const std::string big = noise(600000, 9);
    // The third argument is the serving rate in bytes per second, as the tests below show. At
    // 400000 B/s the 600000 bytes take 1.5 s, which leaves time to pause after 100000.
    const QVariantMap file = slowSrcEntry("big.bin", big, 400000);

    makeWorker();
    downloadGame({file});
    ASSERT_TRUE(WaitUntil([&] {
        const auto r = recorder->reportsCopy();
        return !r.empty() && r.back()[1] >= 100000;
    }));
    pause();
    const Report paused = recorder->reportsCopy().back();
    EXPECT_EQ(paused[0], downloadPerMille(paused[1], 600000));
    EXPECT_EQ(paused[2], 600000);
    // A paused report shows speed 0, and pausing emits neither finished nor failure.
    EXPECT_EQ(paused[3], 0);
    EXPECT_EQ(paused[4], kStatusDownloading);
    EXPECT_EQ(recorder->ends(), 0);
    // Once the server is idle, the partial file and its .dwn record are on disk for the resume.
    ASSERT_TRUE(server.log().waitUntilIdle(zu::testing::kLongWait));
    ASSERT_TRUE(fs::exists(temp / "big.bin.dwn"));
    const int64_t kept = static_cast<int64_t>(fs::file_size(temp / "big.bin"));
    EXPECT_GE(kept, 100000);
    const size_t reportsBefore = recorder->reportsCopy().size();
    const size_t milestonesBefore = recorder->eventIds().size();

    server.clearRules();
    downloadGame({file});
    ASSERT_TRUE(waitForEnds(1));
    ASSERT_EQ(recorder->finished, 1);
    const std::vector<Report> reports = recorder->reportsCopy();
    // The new run starts from 0 and credits what the record kept before any byte arrives.
    EXPECT_EQ(reports[reportsBefore], (Report{0, 0, 600000, 0, kStatusPreparing}));
    // The new run's second report credits the bytes its record kept. The second request then asks
    // only for the rest, up to byte 599999 of 600000.
    const int64_t credited = reports[reportsBefore + 1][1];
    EXPECT_GE(credited, 100000);
    EXPECT_LE(credited, kept);
    const auto requests = server.requestsFor("/src/big.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, fmt::format("bytes={}-599999", credited));
    EXPECT_EQ(readFile(client / "big.bin"), big);
    // Milestones start from 1 again.
    const std::vector<Event> events = recorder->eventsCopy();
    ASSERT_GT(events.size(), milestonesBefore + 1);
    // milestonesBefore counts every event of the first run, so the second run's start is at that
    // index and milestone 1 follows it.
    EXPECT_EQ(events[milestonesBefore].first, kStartDownload);
    EXPECT_EQ(events[milestonesBefore + 1].second["process"], QVariant(1));
}

// name selects the fault set up in the loop, code is the expected failure code, and events are the
// expected ids with milestones left out.
struct FailureCase {
    const char* name;
    int code;
    std::vector<qint64> events;
};

TEST_F(UpdateWorkerTest, FailuresCarryTheirCodeMessageAndEvents) {
    // no-space and unsafe-name have no start event because they are refused before any download
    // starts.
    const FailureCase cases[] = {
        {"bad-md5", -5, {kStartDownload, kDownloadResult, kUnzipStart, kUpdateResult, kUnzipFinish}},
        {"missing", -1, {kStartDownload, kUpdateResult, kDownloadResult}},
        {"no-space", -11, {kUpdateResult, kDownloadResult}},
        {"disk-fills", -11, {kStartDownload, kUpdateResult, kDownloadResult}},
        {"disk-fills-on-install",
         -11,
         {kStartDownload, kDownloadResult, kUnzipStart, kUpdateResult, kUnzipFinish}},
        {"unsafe-name", -1, {kUpdateResult, kDownloadResult}},
    };
    makeWorker();
    int runs = 0;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        QVariantMap file = srcEntry(name + ".bin", noise(2000, 11));
        if (name == "bad-md5")
            file["md5"] = "00000000000000000000000000000000";
        if (name == "missing")
            file["url"] = "src/nowhere.bin";
        if (name == "unsafe-name")
            file["file"] = "../outside.bin";
        setFreeSpaceQueryForTesting(name == "no-space" ? FreeSpaceQuery([](const fs::path&) {
            // The 2000-byte file needs 4000 bytes, so 3999 falls one byte short.
            return std::optional<std::uint64_t>(3999);  // twice the total is needed
        })
                                                       : FreeSpaceQuery());
        // The injected write and copy errors are reset right after each run so the next case does
        // not inherit them.
        setDataFileWriteErrorForTesting(name == "disk-fills" ? ENOSPC : 0);
        setCopyFileErrorForTesting(name == "disk-fills-on-install" ? ENOSPC : 0);
        {
            // Events are cleared for each case, but failures accumulate, so failures.back() is
            // this run's failure.
            std::lock_guard<std::mutex> lock(recorder->mutex);
            recorder->events.clear();
        }
        server.log().clear();
        downloadGame({file});
        // Ends are counted across all runs, so each case waits for one more.
        ASSERT_TRUE(waitForEnds(++runs));
        setDataFileWriteErrorForTesting(0);
        setCopyFileErrorForTesting(0);
        std::pair<int, QString> failure;
        {
            std::lock_guard<std::mutex> lock(recorder->mutex);
            failure = recorder->failures.back();
        }
        EXPECT_EQ(failure.first, c.code);
        EXPECT_EQ(failure.second, engineErrorMessage(c.code));
        // Milestones depend on how the bytes arrived; the other events are fixed.
        auto fixedEvents = [&] {
            std::vector<qint64> ids = recorder->eventIds();
            ids.erase(std::remove(ids.begin(), ids.end(), kMilestone), ids.end());
            return ids;
        };
        // The result is not checked here. The EXPECT below reports a shortfall.
        WaitUntil([&] { return fixedEvents().size() >= c.events.size(); });
        EXPECT_EQ(fixedEvents(), c.events);
        // The run's result, and the phase's result that follows it, carry the message.
        const std::vector<Event> events = recorder->eventsCopy();
        // The update result event and the last event, which is the phase's result, both carry
        // result -1 and the code's message.
        for (const Event& ev : {*std::find_if(events.begin(), events.end(),
                                              [](const Event& x) { return x.first == kUpdateResult; }),
                                events.back()}) {
            EXPECT_EQ(ev.second["result"], "-1") << ev.first;
            EXPECT_EQ(ev.second["fail_reason"], engineErrorMessage(c.code)) << ev.first;
        }
        if (name == "no-space" || name == "unsafe-name") {
            // Refused runs make no request to the server.
            EXPECT_TRUE(server.log().snapshot().empty());
        }
        if (name == "bad-md5") {
            // The damaged download is gone so the next run fetches it again.
            EXPECT_FALSE(fs::exists(temp / "bad-md5.bin"));
        }
    }
    // The file the unsafe name points at was never created.
    EXPECT_FALSE(fs::exists(game / "outside.bin"));
    EXPECT_EQ(recorder->finished, 0);
}

// An update r1 to r2 and a repair's re-download with a name planted at the copy of a game
// file: the outside file keeps its bytes and mode, the run ends, and the game holds r2 exactly.
TEST_F(UpdateWorkerTest, NamePlantedAtTheCopyIsReplacedNeverFollowedOrWaitedOn) {
    const std::string name = "Managed/Tide.Save.dll";
    const std::string r2 = noise(537235, 31);
    int runs = 0;
    for (const char* type : {"游戏更新", "游戏修复"}) {
        for (const PlantCase& c : kPlantCases) {
            SCOPED_TRACE(std::string(type) + ", " + c.name);
            // Each case starts from an empty client folder. For the update type, r1 is recorded so
            // that r2's md5 makes the file outdated. For the repair type, the list is empty.
            fs::remove_all(client);
            QVariantMap r1 = entry(name, md5Hex("release 1"), "src", 9, 0, "src/" + name);
            writeFile(client / name, "release 1");
            writeFile(client / "local_filelist.json",
                      fileListText(type == std::string("游戏更新") ? std::vector<QVariantMap>{r1}
                                                                   : std::vector<QVariantMap>{}));
            const QVariantMap updated = srcEntry(name, r2);
            // The plant is placed at the name with .zucopy, which is the copy's working name, and
            // points at a file in the sandbox.
            const PlantedName planted(c.what, client / (name + ".zucopy"),
                                      fs::u8path(sandboxDir()) / "save.txt");

            makeWorker();  // loads the file list
            updatePkgList(type, {updated});
            ASSERT_TRUE(waitForEnds(++runs));
            // The recorder is shared across iterations, so finished counts every run so far.
            EXPECT_EQ(recorder->finished, runs);
            EXPECT_TRUE(regularFileBytes(client / name) == r2);
            EXPECT_FALSE(fs::exists(fs::symlink_status(client / (name + ".zucopy"))));
            EXPECT_EQ(fileListOnDisk(), fileListText({updated}));
            EXPECT_TRUE(planted.outsideKept());
            // Each iteration releases its worker before the next makeWorker replaces the pointer.
            release();
        }
    }
}

// A game folder that refuses the copy (immutable, even to root) ends the run with the write
// text: nothing about the download is wrong.
TEST_F(UpdateWorkerTest, GameFolderThatRefusesTheCopyEndsWithTheWriteText) {
    const std::string name = "Managed/Tide.Save.dll";
    writeFile(client / name, "release 1");
    if (!setImmutable(client / "Managed", true))
        GTEST_SKIP() << "the file system keeps no immutable flag";
    makeWorker();
    updatePkgList("游戏更新", {srcEntry(name, noise(4000, 32))});
    // The result is kept and the flag is cleared before the ASSERT, so a failed wait still leaves
    // the folder writable.
    const bool ended = waitForEnds(1);
    setImmutable(client / "Managed", false);
    ASSERT_TRUE(ended);
    ASSERT_EQ(recorder->failures.size(), 1u);
    // Code -10 carries the write-failure text, and the installed file keeps its old bytes.
    EXPECT_EQ(recorder->failures[0], std::make_pair(-10, QString("文件写入失败，请检查磁盘权限。")));
    EXPECT_EQ(readFile(client / name), "release 1");
}

TEST_F(UpdateWorkerTest, UnsafeEntryLeavesTheInstalledListAlone) {
    const std::string before = fileListText({entry("a.bin", "aa", "src", 1, 0, "src/a.bin")});
    writeFile(client / "local_filelist.json", before);
    // A 64-line ring buffer replaces the default logger while the run logs, and the previous
    // logger is restored after the run ends.
    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", lines));
    makeWorker();
    // The second entry borrows fine.bin's url, so only its name makes it unsafe.
    downloadGame({srcEntry("fine.bin", "x"), entry("sub/../../up.bin", "aa", "src", 1, 0, "src/fine.bin")});
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(recorder->failures.at(0).first, -1);
    EXPECT_EQ(fileListOnDisk(), before);
    spdlog::set_default_logger(previous);
    const std::vector<std::string> logged = lines->last_formatted();
    // The unsafe name is logged exactly once at critical level.
    EXPECT_EQ(
        std::count_if(logged.begin(), logged.end(),
                      [](const std::string& line) {
                          return line.find("[critical] unsafe file name in manifest: sub/../../up.bin") !=
                                 std::string::npos;
                      }),
        1);
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(UpdateWorkerTest, LauncherFolderReachedThroughALinkUsesTheFoldersBesideItsTarget) {
    const fs::path real = fs::u8path(sandboxDir()) / "real";
    fs::create_directories(real / "Launcher");
    fs::remove(launcherDir);
    // launcherDir becomes a symlink to real/Launcher, so the worker's folders are expected beside
    // the target, not beside the link.
    fs::create_directory_symlink(real / "Launcher", launcherDir);
    // A "temp" beside the link is someone else's folder with a file of the run's name.
    writeFile(temp / "a.bin", "mine");
    const QVariantMap a = srcEntry("a.bin", noise(70000, 21));

    makeWorker();
    EXPECT_EQ(worker->tempDir().toStdString(), (real / "temp").string());
    downloadGame({a});
    ASSERT_TRUE(waitForEnds(1));
    ASSERT_EQ(recorder->finished, 1);
    EXPECT_EQ(readFile(real / "Client" / "a.bin"), noise(70000, 21));
    EXPECT_FALSE(fs::exists(real / "temp"));  // the launcher made it, the launcher removed it
    EXPECT_EQ(readFile(temp / "a.bin"), "mine");
    // The client folder beside the link is never made.
    EXPECT_FALSE(fs::exists(client));
}

TEST_F(UpdateWorkerTest, TotalCountsWhatIsReallyFetched) {
    // A size the manifest leaves at 0 is the server's; a path listed twice is one download.
    QVariantMap unsized = srcEntry("unsized.bin", noise(300000, 22));
    unsized["fileSize"] = 0;
    const QVariantMap twice = srcEntry("twice.bin", noise(100000, 23));
    QVariantMap again = twice;
    again["file"] = "./twice.bin";
    // Resumed: the server's size and the bytes already there arrive together.
    QVariantMap resumed = srcEntry("resumed.bin", noise(50000, 24));
    resumed["fileSize"] = 0;
    writeFile(temp / "resumed.bin", noise(50000, 24).substr(0, 20000));
    writeFile(temp / "resumed.bin.dwn", "20000");
    // 450000 is 300000 (unsized) + 100000 (twice, fetched once) + 50000 (resumed, of which 20000
    // is already on disk).
    const int64_t total = 450000;

    makeWorker();
    downloadGame({unsized, twice, again, resumed});
    ASSERT_TRUE(waitForEnds(1));
    ASSERT_EQ(recorder->finished, 1);
    Report last{};
    for (const Report& r : recorder->reportsCopy()) {
        if (r[4] != kStatusDownloading)
            continue;
        EXPECT_LE(r[0], 900);
        EXPECT_LE(r[1], r[2]);
        last = r;
    }
    // The last download report is at 900 with every byte. Its speed is not checked.
    EXPECT_EQ(last, (Report{900, total, total, last[3], kStatusDownloading}));
    // Milestone 100 comes once, with the last bytes.
    int hundreds = 0;
    for (const Event& e : recorder->eventsCopy()) {
        if (e.first == kMilestone && e.second["process"] == QVariant(100))
            ++hundreds;
    }
    EXPECT_EQ(hundreds, 1);
    EXPECT_EQ(server.requestsFor("/src/twice.bin").size(), 1u);
    EXPECT_EQ(server.requestsFor("/src/resumed.bin").back().range, "bytes=20000-49999");
    EXPECT_EQ(readFile(client / "unsized.bin"), noise(300000, 22));
    EXPECT_EQ(readFile(client / "resumed.bin"), noise(50000, 24));
    // The duplicate path ./twice.bin leaves a single record.
    EXPECT_EQ(fileListOnDisk(), fileListText({unsized, twice, resumed}));
}

TEST_F(UpdateWorkerTest, EntriesTheEngineCannotHonourAreRefusedBeforeAnythingIsWritten) {
    // 2^62 is used so that offset plus size, or the sum of two sizes, reaches 2^63, beyond the
    // largest int64.
    const int64_t big = int64_t(1) << 62;
    const struct {
        const char* name;
        QVariantList entries;
    } cases[] = {
        {"copy's working name", {srcEntry("a", "1"), srcEntry("a.zucopy", "2")}},
        {"record's name", {srcEntry("a.bin", "1"), srcEntry("a.bin.dwn", "2")}},
        {"record's name as a folder", {srcEntry("d.dwn/x", "1")}},
        {"temp folder's mark", {srcEntry(".zu_launcher_temp", "1")}},
        {"negative size", {entry("n.bin", "aa", "src", -1, 0, "src/n.bin")}},
        {"negative offset", {entry("m.bin", "aa", "merge", 1, -5, "merge/b")}},
        {"member end past any file", {entry("m.bin", "aa", "merge", big, big, "merge/b")}},
        {"total past any disk",
         {entry("x.bin", "aa", "src", big, 0, "src/x"), entry("y.bin", "aa", "src", big, 0, "src/y")}},
    };
    // The user's own "temp" keeps everything.
    writeFile(temp / "notes.txt", "mine");
    const std::string before = fileListText({entry("old.bin", "aa", "src", 1, 0, "src/old.bin")});
    writeFile(client / "local_filelist.json", before);
    makeWorker();
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        downloadGame(c.entries);
        ASSERT_TRUE(waitForEnds(++runs));
        // The lock is held through the check because the failure slot writes failures under the
        // same mutex.
        std::lock_guard<std::mutex> lock(recorder->mutex);
        EXPECT_EQ(recorder->failures.back(), std::make_pair(-1, engineErrorMessage(-1)));
    }
    EXPECT_EQ(recorder->finished, 0);
    EXPECT_TRUE(server.log().snapshot().empty());
    // No case made a request, changed the file list or left anything of its own in temp.
    EXPECT_EQ(fileListOnDisk(), before);
    std::vector<fs::path> left;
    for (const auto& e : fs::recursive_directory_iterator(temp))
        left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{temp / "notes.txt"});
}

TEST_F(UpdateWorkerTest, ResumeAsksForSpaceOnlyForWhatIsStillToWrite) {
    const std::string content = noise(100000, 25);
    const QVariantMap file = srcEntry("big.bin", content);
    writeFile(temp / "big.bin", content.substr(0, 90000));
    writeFile(temp / "big.bin.dwn", "90000");
    // The rest of the download and the copy: 10000 + 100000 bytes.
    setFreeSpaceQueryForTesting([](const fs::path&) { return std::optional<std::uint64_t>(110001); });
    makeWorker();
    downloadGame({file});
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_EQ(readFile(client / "big.bin"), content);
}

TEST_F(UpdateWorkerTest, SecondStartReleasesTheFirstRun) {
    // At 50000 B/s the 400000 bytes would take 8 s.
    const QVariantMap slowFile = slowSrcEntry("slow.bin", noise(400000, 12), 50000);
    const QVariantMap quick = srcEntry("quick.bin", noise(1000, 13));

    makeWorker();
    downloadGame({slowFile});
    // The second start is issued while the first request is open.
    ASSERT_TRUE(server.log().waitForCount(1, zu::testing::kLongWait));
    downloadGame({quick});
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(recorder->finished, 1);
    // The first transfer stopped long before its 8 s at this rate.
    ASSERT_TRUE(server.log().waitUntilIdle(zu::testing::kLongWait));
    EXPECT_EQ(server.requestsFor("/src/slow.bin").size(), 1u);
    EXPECT_FALSE(fs::exists(client / "slow.bin"));
    EXPECT_TRUE(fs::exists(client / "quick.bin"));
    // Only one run's end: nothing of the first comes later.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder->ends(), 1);
}

TEST_F(UpdateWorkerTest, ReleasedWorkerCancelsItsDownload) {
    // The whole file would take 200 s: only the cancel ends the transfer within the wait.
    const QVariantMap slowFile = slowSrcEntry("slow.bin", noise(400000, 14), 2000);

    makeWorker();
    downloadGame({slowFile});
    ASSERT_TRUE(server.log().waitForCount(1, zu::testing::kLongWait));
    const auto started = std::chrono::steady_clock::now();
    release();
    EXPECT_TRUE(server.log().waitUntilIdle(zu::testing::kLongWait));
    EXPECT_LT(std::chrono::steady_clock::now() - started, zu::testing::kLongWait);
    // Releasing the worker emits neither finished nor failure.
    EXPECT_EQ(recorder->ends(), 0);
    EXPECT_TRUE(fs::exists(temp / "slow.bin.dwn"));  // kept for the next start
}

}  // namespace
}  // namespace zu
