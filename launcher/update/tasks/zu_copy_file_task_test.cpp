/*
 * Tests of ZuCopyFileTask, which installs files staged in a download folder ("temp") into a client
 * folder ("Client") on a worker thread. Each test stages sources with md5 and size entries, then
 * starts a task. The fixture's run() collects the task's progress, fileCopied and finished signals
 * into an Outcome under a mutex. The checks cover per-mille progress, copy order, the finish flag
 * and failure code, which files survive in either folder, and that no partial copy is left
 * anywhere under the root.
 */
#include "launcher/update/tasks/zu_copy_file_task.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/foundation/file_util.h"
#include "launcher/foundation/testing/planted_name.h"
#include "launcher/update/testing/update_test_support.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

using namespace zu::testing;

// What one run reported, each vector in emission order; finished holds one entry per finished
// signal, so a second emission would show up as a longer vector.
struct Outcome {
    std::vector<int> progress;
    std::vector<std::string> copied;
    std::vector<bool> finished;
    int failureCode = 0;  // the task's, when it finished
};

// Each test works below sandboxDir()/copy, with src as the download folder and dst as the
// installed client folder.
class CopyTaskTest : public ::testing::Test {
public:
    fs::path root = fs::path(sandboxDir()) / "copy";
    fs::path src = root / "temp";
    fs::path dst = root / "Client";

    // Writes the source with backslashes turned into slashes, so "资源\\地图.pak" lands in a
    // subfolder, while the returned entry keeps the name as given. Its md5 and size come from the
    // content, so "sub/dir/b.bin" with 300 bytes gets fileSize 300.
    FileInfo stage(const std::string& name, const std::string& content) {
        std::string native = name;
        std::replace(native.begin(), native.end(), '\\', '/');
        writeFile(src / native, content);
        FileInfo f;
        f.file = name;
        f.md5 = md5Of(content);
        f.fileType = "src";
        f.fileSize = static_cast<int64_t>(content.size());
        f.url = name;
        return f;
    }

    // Runs one copy task on a worker loop and returns what it reported once it finished.
    Outcome run(const FileInfoList& files, int64_t total) {
        // The task and receiver are made through the worker, and they are connected and started
        // inside worker.run, so every signal comes from the worker thread.
        WorkerThread worker;
        auto outcome = std::make_shared<Outcome>();
        std::mutex mutex;
        auto* task = worker.make<ZuCopyFileTask>();
        auto* receiver = worker.make<winSignal::Object>();
        // All three handlers are connected before start(), so no early emission is missed. With
        // DirectConnection they run on the worker thread while the test thread polls, hence the
        // shared mutex.
        worker.run([&] {
            winSignal::Connect(
                task, &ZuCopyFileTask::progress, receiver,
                [&](int p) {
                    std::lock_guard<std::mutex> l(mutex);
                    outcome->progress.push_back(p);
                },
                winSignal::DirectConnection);
            winSignal::Connect(
                task, &ZuCopyFileTask::fileCopied, receiver,
                [&](const FileInfo& f) {
                    std::lock_guard<std::mutex> l(mutex);
                    outcome->copied.push_back(f.file);
                },
                winSignal::DirectConnection);
            winSignal::Connect(
                task, &ZuCopyFileTask::finished, receiver,
                [&](bool ok) {
                    std::lock_guard<std::mutex> l(mutex);
                    outcome->finished.push_back(ok);
                    // The failure code is read inside the finished handler, at the moment the task
                    // ends.
                    outcome->failureCode = task->failureCode();
                },
                winSignal::DirectConnection);
            task->start(wide(src), wide(dst), files, total);
        });
        // On timeout only this expectation fails; the partial outcome is still returned and
        // checked.
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> l(mutex);
            return !outcome->finished.empty();
        }));
        worker.run([] {});  // anything still queued runs before the check
        std::lock_guard<std::mutex> l(mutex);
        // Returns a copy taken under the lock.
        return *outcome;
    }

    // Scans both src and dst, because a leftover partial copy is a failure wherever it sits.
    bool partialLeft() const {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.path().string().find(ZuCopyFileTask::kPartialSuffix) != std::string::npos)
                return true;
        }
        return false;
    }
};

// A stale installed a.bin is overwritten. Sizes 100, 300 and 600 against a total of 1000 give
// cumulative per-mille reports of 100, 400 and 1000, one after each file.
TEST_F(CopyTaskTest, CopiesEveryFileWithPerMilleProgress) {
    const FileInfoList files = {stage("a.bin", noise(100, 1)), stage("sub/dir/b.bin", noise(300, 2)),
                                stage("资源\\地图.pak", noise(600, 3))};
    writeFile(dst / "a.bin", "an older installed version");

    const Outcome out = run(files, 1000);

    EXPECT_EQ(out.progress, (std::vector<int>{100, 400, 1000}));
    EXPECT_EQ(out.copied, (std::vector<std::string>{"a.bin", "sub/dir/b.bin", "资源\\地图.pak"}));
    EXPECT_EQ(out.finished, std::vector<bool>{true});
    EXPECT_TRUE(readFile(dst / "a.bin") == noise(100, 1));
    EXPECT_TRUE(readFile(dst / "sub/dir/b.bin") == noise(300, 2));
    EXPECT_TRUE(readFile(dst / "资源/地图.pak") == noise(600, 3));
    // The source files stay in place after a successful copy.
    EXPECT_TRUE(fs::exists(src / "a.bin"));  // the download folder is the updater's to remove
    EXPECT_FALSE(partialLeft());
}

// An empty list still finishes with true. A total of 0 yields no progress reports, yet both files,
// including the zero-byte b.bin, are installed.
TEST_F(CopyTaskTest, EmptyListAndZeroTotalReportNoProgress) {
    const Outcome empty = run({}, 1000);
    EXPECT_TRUE(empty.progress.empty());
    EXPECT_EQ(empty.finished, std::vector<bool>{true});

    const Outcome zeroTotal = run({stage("a.bin", "abc"), stage("b.bin", "")}, 0);
    EXPECT_TRUE(zeroTotal.progress.empty());
    EXPECT_EQ(zeroTotal.copied.size(), 2u);
    EXPECT_EQ(zeroTotal.finished, std::vector<bool>{true});
    EXPECT_TRUE(fs::exists(dst / "b.bin"));
}

// The second entry's md5 is the hash of different content. The run stops at it: a.bin is
// installed, c.bin is never tried, the bad download is deleted and the installed b.bin is left
// alone.
TEST_F(CopyTaskTest, Md5MismatchKeepsTheInstalledFileAndDropsTheDownload) {
    LogCapture log;
    FileInfo bad = stage("b.bin", "damaged download");
    bad.md5 = md5Of("the real content");
    writeFile(dst / "b.bin", "good installed content");
    const FileInfoList files = {stage("a.bin", "first"), bad, stage("c.bin", "never reached")};

    const Outcome out = run(files, 100);

    EXPECT_EQ(out.copied, std::vector<std::string>{"a.bin"});
    EXPECT_EQ(out.finished, std::vector<bool>{false});
    EXPECT_EQ(readFile(dst / "b.bin"), "good installed content");
    EXPECT_FALSE(fs::exists(src / "b.bin"));  // fetched again by the next download
    EXPECT_FALSE(fs::exists(dst / "c.bin"));
    EXPECT_TRUE(fs::exists(src / "c.bin"));
    EXPECT_FALSE(partialLeft());
    // The log names the destination path of the file whose check failed.
    EXPECT_TRUE(log.contains("checkByMd5 " + (dst / "b.bin").string() + " fail"));
    EXPECT_TRUE(log.contains("fail"));
}

// The limit is scoped so it is lifted before the checks. 20000 bytes cannot fit under 4096, so the
// write fails partway.
TEST_F(CopyTaskTest, DiskFullDuringACopyLeavesTheInstalledFileWhole) {
    LogCapture log;
    const FileInfo big = stage("big.bin", noise(20000, 4));
    writeFile(dst / "big.bin", "installed and working");
    Outcome out;
    {
        FileSizeLimit limit(4096);
        out = run({big}, 20000);
    }
    EXPECT_EQ(out.finished, std::vector<bool>{false});
    EXPECT_TRUE(log.contains("copyFile "));
    EXPECT_EQ(readFile(dst / "big.bin"), "installed and working");
    EXPECT_TRUE(fs::exists(src / "big.bin"));  // not damaged, so kept for the next attempt
    EXPECT_FALSE(partialLeft());
}

TEST_F(CopyTaskTest, CopyThatFindsTheDiskFullEndsWithTheSpaceErrorAnyOtherWriteFailureWithTheWriteError) {
    // Pairs of injected errno and expected failure code: ENOSPC and EDQUOT both map to -11, and
    // EIO maps to -10.
    const std::pair<int, int> cases[] = {{ENOSPC, -11}, {EDQUOT, -11}, {EIO, -10}};
    for (const auto& [systemError, code] : cases) {
        SCOPED_TRACE(systemError);
        // Each case starts from an empty root, so leftovers of the previous case cannot pass it.
        fs::remove_all(root);
        const FileInfo f = stage("a.bin", "x");
        setCopyFileErrorForTesting(systemError);
        const Outcome out = run({f}, 1);
        // Reset to 0 right after the run, so the injected error reaches no later copy.
        setCopyFileErrorForTesting(0);
        EXPECT_EQ(out.finished, std::vector<bool>{false});
        EXPECT_EQ(out.failureCode, code);
        EXPECT_TRUE(fs::exists(src / "a.bin"));  // kept for the next attempt
        EXPECT_FALSE(partialLeft());
    }
    // With injection off, the same single-file run succeeds.
    const Outcome out = run({stage("a.bin", "x")}, 1);
    EXPECT_EQ(out.finished, std::vector<bool>{true});
}

// A client folder on a file system that really fills while a file is copied into it: the run
// ends with the space error (a library copy cut short says only "I/O error"), the installed
// file stays whole and the download is kept.
TEST_F(CopyTaskTest, ClientFolderThatReallyFillsEndsWithTheSpaceError) {
    LogCapture log;
    const FileInfo big = stage("big.bin", noise(64 * 1024, 6));
    Outcome out;
    bool filled = false;
    std::string installed;
    // withSmallDisk returns a non-empty message when it cannot mount. dst is pointed at the
    // mounted path, so the task copies onto the small file system.
    const std::string failure = withSmallDisk(dst, "1m", [&](const fs::path& reachable) {
        dst = reachable;
        writeFile(dst / "big.bin", "installed and working");
        // Room for part of the copy only, so the disk fills in the middle of it.
        filled = fillDisk(dst, 8192);
        out = run({big}, big.fileSize);
        // Read inside the callback, while the small file system is still reachable.
        installed = readFile(dst / "big.bin");
        EXPECT_FALSE(partialLeft());
    });
    if (!failure.empty())
        GTEST_SKIP() << "mounting is not permitted here: " << failure;
    ASSERT_TRUE(filled);
    EXPECT_EQ(out.finished, std::vector<bool>{false});
    EXPECT_EQ(out.failureCode, -11);
    EXPECT_TRUE(log.contains("no space left"));
    EXPECT_EQ(installed, "installed and working");
    EXPECT_TRUE(fs::exists(src / "big.bin"));
}

// In every case the first entry fails. The staged after.bin shows the run stops there: nothing is
// copied, no progress is reported and the download stays.
TEST_F(CopyTaskTest, FailuresStopTheRunAndDeleteNothing) {
    struct Case {
        const char* name;
        std::function<FileInfo(CopyTaskTest&)> prepare;
        std::string logLine;
        int code;  // a missing download is the install failure, a folder not made the write error
    };
    const Case cases[] = {
        {"missing source",
         [](CopyTaskTest& t) {
             FileInfo f = t.stage("gone.bin", "x");
             // The entry stays valid while its source is gone.
             fs::remove(t.src / "gone.bin");
             return f;
         },
         "gone.bin not exist", -5},
        {"target folder blocked by a file",
         [](CopyTaskTest& t) {
             // A regular file sits where "blocker" must become a folder, so making blocker/inner
             // fails.
             writeFile(t.dst / "blocker", "a regular file where a folder is expected");
             return t.stage("blocker/inner/x.bin", "x");
         },
         "createDirectoryRecursive", -10},
        {"unsafe name",
         [](CopyTaskTest& t) {
             FileInfo f = t.stage("escape.bin", "x");
             // The md5 still matches the staged bytes; only the name tries to leave dst. The later
             // check for root/escape.bin covers dst/.. as well, since src and dst share the parent
             // root.
             f.file = "../escape.bin";
             return f;
         },
         "unsafe file name ../escape.bin", -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        LogCapture log;
        const FileInfo f = c.prepare(*this);
        const FileInfo after = stage("after.bin", "y");

        const Outcome out = run({f, after}, 2);

        EXPECT_TRUE(out.copied.empty());
        EXPECT_TRUE(out.progress.empty());
        EXPECT_EQ(out.finished, std::vector<bool>{false});
        EXPECT_EQ(out.failureCode, c.code);
        EXPECT_TRUE(log.contains(c.logLine));
        EXPECT_TRUE(fs::exists(src / "after.bin"));
        EXPECT_FALSE(fs::exists(dst / "after.bin"));
        EXPECT_FALSE(fs::exists(src.parent_path() / "escape.bin"));
        EXPECT_FALSE(partialLeft());
    }
}

// The targets are a folder holding files, deeper folders and links; a link to an outside folder; a
// link to an outside file; and a dangling link. Each must end up a regular file, checked with
// symlink_status so that a link to a file would not pass. The outside files must stay untouched.
TEST_F(CopyTaskTest, WhateverStandsAtAFilesPathIsReplacedWithoutFollowingLinks) {
    const fs::path outside = root / "outside";
    writeFile(outside / "keep.txt", "not the game's");
    writeFile(outside / "inner" / "deep.txt", "not the game's either");
    // A folder holding files, deeper folders and links out of the client folder.
    writeFile(dst / "folder.bin" / "a.txt", "a");
    writeFile(dst / "folder.bin" / "sub" / "b.txt", "b");
    fs::create_directory_symlink(outside, dst / "folder.bin" / "sub" / "to-outside");
    fs::create_symlink(outside / "keep.txt", dst / "folder.bin" / "file-link");
    // Links standing for the file: to an outside folder, to an outside file, dangling.
    fs::create_directory_symlink(outside / "inner", dst / "dir-link.bin");
    fs::create_symlink(outside / "keep.txt", dst / "file-link.bin");
    fs::create_symlink(root / "nowhere", dst / "dangling.bin");
    const FileInfoList files = {stage("folder.bin", "1"), stage("dir-link.bin", "2"),
                                stage("file-link.bin", "3"), stage("dangling.bin", "4")};

    const Outcome out = run(files, 4);

    EXPECT_EQ(out.finished, std::vector<bool>{true});
    EXPECT_EQ(out.copied.size(), 4u);
    // Contents were staged as "1" to "4" in list order.
    int content = 1;
    for (const FileInfo& f : files) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dst / f.file))) << f.file;
        EXPECT_EQ(readFile(dst / f.file), std::to_string(content++)) << f.file;
    }
    EXPECT_EQ(readFile(outside / "keep.txt"), "not the game's");
    EXPECT_EQ(readFile(outside / "inner" / "deep.txt"), "not the game's either");
    EXPECT_FALSE(partialLeft());
}

// Names planted in the client folder and the download folder, which other accounts may write:
// the copy replaces a name at its own, never writing through it or waiting on it, and a source
// that is no regular file fails the run with the install failure.
TEST_F(CopyTaskTest, NamesPlantedAtTheCopyOrItsSourceAreNeverFollowedOrWaitedOn) {
    const fs::path outside = root / "outside" / "save.txt";
    // Each kPlantCases entry plants a different kind of name, pointing at outside where it can
    // point.
    for (const PlantCase& c : kPlantCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        const FileInfo save = stage("Managed/Tide.Save.dll", noise(5000, 7));
        writeFile(dst / "Managed" / "Tide.Save.dll", "release 1");
        {
            // First half: the name is planted at the target plus ".zucopy". The copy must still
            // succeed, write nothing to outside and leave no partial copy.
            const PlantedName planted(c.what, dst / "Managed" / "Tide.Save.dll.zucopy", outside);
            const Outcome out = run({save}, save.fileSize);
            EXPECT_EQ(out.finished, std::vector<bool>{true});
            EXPECT_TRUE(regularFileBytes(dst / "Managed" / "Tide.Save.dll") == noise(5000, 7));
            EXPECT_TRUE(planted.outsideKept());
            EXPECT_FALSE(partialLeft());
        }
        fs::remove_all(root);
        const FileInfo other = stage("Managed/Tide.Core.dll", "x");
        // Second half: the source itself is replaced by the planted name. The run must fail with
        // -5 and keep the installed "release 1".
        fs::remove(src / "Managed" / "Tide.Core.dll");
        writeFile(dst / "Managed" / "Tide.Core.dll", "release 1");
        {
            const PlantedName planted(c.what, src / "Managed" / "Tide.Core.dll", outside);
            const Outcome out = run({other}, 1);
            EXPECT_EQ(out.finished, std::vector<bool>{false});
            EXPECT_EQ(out.failureCode, -5);
            EXPECT_EQ(regularFileBytes(dst / "Managed" / "Tide.Core.dll"), "release 1");
            EXPECT_TRUE(planted.outsideKept());
            EXPECT_FALSE(partialLeft());
        }
    }
}

// A folder that refuses the copy (immutable, even to root) is a write failure, not a damaged
// download: the run ends with the write error and the installed file stays.
TEST_F(CopyTaskTest, AFolderThatRefusesTheCopyEndsWithTheWriteError) {
    const FileInfo save = stage("Managed/Tide.Save.dll", noise(3000, 8));
    writeFile(dst / "Managed" / "Tide.Save.dll", "release 1");
    // Returns false where the flag is not supported, and the test is skipped.
    if (!setImmutable(dst / "Managed", true))
        GTEST_SKIP() << "the file system keeps no immutable flag";
    const Outcome out = run({save}, save.fileSize);
    // Cleared right after the run, before any check, so the folder is writable again.
    setImmutable(dst / "Managed", false);
    EXPECT_EQ(out.finished, std::vector<bool>{false});
    EXPECT_EQ(out.failureCode, -10);
    EXPECT_EQ(readFile(dst / "Managed" / "Tide.Save.dll"), "release 1");
    EXPECT_TRUE(fs::exists(src / "Managed" / "Tide.Save.dll"));  // not damaged: kept
    EXPECT_FALSE(partialLeft());
}

// 60 files of 20000 bytes each follow the stopping point.
TEST_F(CopyTaskTest, CopiesMadeAheadOfAFailureOrARelease) {
    // Many files after the stopping point, so copies of them are made ahead of it.
    FileInfoList files = {stage("first.bin", noise(5000, 1))};
    FileInfo bad = stage("bad.bin", noise(5000, 2));
    bad.md5 = md5Of("something else");
    files.push_back(bad);
    for (int i = 0; i < 60; ++i)
        files.push_back(stage("later/" + std::to_string(i) + ".bin", noise(20000, 10 + i)));

    const Outcome failed = run(files, 1000);
    EXPECT_EQ(failed.copied, std::vector<std::string>{"first.bin"});
    EXPECT_EQ(failed.finished, std::vector<bool>{false});
    // Nothing past the bad file may appear in dst, even if copies of later files were already
    // under way.
    EXPECT_FALSE(fs::exists(dst / "later")) << "installed past the failing file";
    EXPECT_TRUE(fs::exists(src / "later/59.bin"));
    EXPECT_FALSE(partialLeft());

    // A task released in the middle of its run installs nothing more and leaves no copy.
    fs::remove_all(dst);
    // Drops the bad entry, leaving first.bin and the 60 later files for the release half.
    files.erase(std::next(files.begin()));
    WorkerThread worker;
    std::atomic<int> copied{0};
    auto* receiver = worker.make<winSignal::Object>();
    worker.run([&] {
        // Made with new, because the handler releases it through DeleteLater.
        auto* task = new ZuCopyFileTask();
        winSignal::Connect(
            task, &ZuCopyFileTask::fileCopied, receiver,
            [&, task](const FileInfo&) {
                // Released before the count shows it, so the test's next call queues behind.
                if (copied + 1 == 2)
                    task->DeleteLater();
                ++copied;
            },
            winSignal::DirectConnection);
        task->start(wide(src), wide(dst), files, 1000);
    });
    ASSERT_TRUE(WaitUntil([&] { return copied.load() >= 2; }));
    worker.run([] {});  // the release has run
    // Exactly two installs: the released task copies nothing further.
    EXPECT_EQ(copied.load(), 2);
    EXPECT_FALSE(partialLeft());
}

// A call queued on the worker thread after the first file must run before the second file is
// reported, so the task must return to the loop between files.
TEST_F(CopyTaskTest, OtherWorkOnTheThreadRunsBetweenFiles) {
    const FileInfoList files = {stage("a.bin", "1"), stage("b.bin", "2")};
    WorkerThread worker;
    std::atomic<int> copied{0};
    std::atomic<int> seenByPostedCall{-1};
    std::atomic<bool> done{false};
    auto* task = worker.make<ZuCopyFileTask>();
    auto* receiver = worker.make<winSignal::Object>();
    worker.run([&] {
        winSignal::Connect(
            task, &ZuCopyFileTask::fileCopied, receiver,
            [&](const FileInfo&) {
                // Posted only on the first report. It sees 1 only if it runs before the second
                // file is counted.
                if (++copied == 1) {
                    receiver->InvokeMethod([&] { seenByPostedCall = copied.load(); },
                                           winSignal::QueuedConnection);
                }
            },
            winSignal::DirectConnection);
        winSignal::Connect(
            task, &ZuCopyFileTask::finished, receiver, [&](bool) { done = true; },
            winSignal::DirectConnection);
        task->start(wide(src), wide(dst), files, 2);
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    EXPECT_EQ(seenByPostedCall.load(), 1);
}

}  // namespace
}  // namespace zu
