/*
 * Exercises TreeRemover in a per-test sandbox folder that holds an installation root and an
 * outside folder no removal may touch. Each test builds its tree from real files, links, mounts or
 * a racing thread, runs a walk, and then checks what is left on disk. Where given, it also checks
 * the names and results passed to the report callback. The outside folder's entry count is the
 * main proof that nothing was followed out of the root.
 */
#include "uninstaller/tree_remover.h"

#include "zu/testing/files.h"
#include "zu/testing/mount_namespace.h"
#include "zu/testing/sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zu {
namespace {
namespace fs = std::filesystem;

class TreeRemoverTest : public ::testing::Test {
protected:
    // Names the base folder after the running test, so each test's root and outside folder are its
    // own; nothing is created here, and each test builds what it needs.
    void SetUp() override {
        base =
            fs::path(testing::sandboxDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root = base / "install";
        outside = base / "outside";
    }

    // Fills `folder` with `count` small files.
    static void fill(const fs::path& folder, int count) {
        // create_directories makes every missing parent and keeps existing folders, so callers can
        // pass nested folders such as root / "Client/swap".
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i)
            testing::writeFile(folder / ("f" + std::to_string(i)), "x");
    }

    fs::path base, root, outside;
};

// Links are removed as the entries they are, wherever they point, and a link in the root's
// place is never entered.
TEST_F(TreeRemoverTest, LinksAreNeverFollowed) {
    // One scenario: plant adds links to a freshly filled root, remove runs the call and must
    // return true, and rootStays tells whether anything must remain at the root's path.
    struct Case {
        const char* what;
        std::function<void(const fs::path& root, const fs::path& outside)> plant;
        std::function<bool(const fs::path& root)> remove;
        bool rootStays;
    };
    const auto contents = [](const fs::path& root) {
        return TreeRemover::removeContents(root, TreeRemover::Hidden::Skip, {});
    };
    const Case cases[] = {
        {"links inside to a folder, a file and nowhere",
         [](const fs::path& r, const fs::path& o) {
             fs::create_directory_symlink(o, r / "Client/folder link");
             fs::create_symlink(o / "f0", r / "Client/file link");
             fs::create_symlink(r / "nowhere", r / "broken link");
         },
         contents, true},
        {"link loops",
         [](const fs::path& r, const fs::path&) {
             fs::create_directory_symlink(r / "Client", r / "Client/up");
             fs::create_directory_symlink(r, r / "Client/root");
             fs::create_symlink(r / "self", r / "self");
         },
         contents, true},
        {"a link as the root",
         [](const fs::path& r, const fs::path& o) {
             fs::remove_all(r);
             fs::create_directory_symlink(o, r);
         },
         [](const fs::path& r) {
             EXPECT_EQ(TreeRemover::countEntries(r, TreeRemover::Hidden::Skip), 0);
             // removeContents must refuse a link as its root, so success here means it returned
             // false; the outside folder's 3 files are checked afterwards like in every case.
             return !TreeRemover::removeContents(r, TreeRemover::Hidden::Skip, {});
         },
         true},
        {"a whole tree that holds links",
         [](const fs::path& r, const fs::path& o) {
             fs::create_directory_symlink(o, r / "Client/folder link");
         },
         [](const fs::path& r) { return TreeRemover::removeTree(r); }, false},
        {"a whole tree that is a link",
         [](const fs::path& r, const fs::path& o) {
             fs::remove_all(r);
             fs::create_directory_symlink(o, r);
         },
         [](const fs::path& r) { return TreeRemover::removeTree(r); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from scratch, with 3 files in outside and 3 in root/Client, so one
        // case's leftovers cannot hide another's.
        fs::remove_all(base);
        fill(outside, 3);
        fill(root / "Client", 3);
        c.plant(root, outside);
        EXPECT_TRUE(c.remove(root));
        EXPECT_EQ(testing::entriesIn(outside), 3);
        std::error_code ec;
        // symlink_status does not follow a link, so a link at the root counts as present; the
        // error_code overload gives a not-found status instead of throwing when the root is gone.
        EXPECT_EQ(fs::exists(fs::symlink_status(root, ec)), c.rootStays);
        // A link root is not counted through, since entriesIn would see the outside folder's 3
        // files behind it.
        if (c.rootStays && !fs::is_symlink(root)) {
            EXPECT_EQ(testing::entriesIn(root), 0);
        }
    }
}

// The running program and the marker beside it stay, with the folders holding them; every entry
// is still reported once. A walk that takes hidden entries too keeps them all the same.
TEST_F(TreeRemoverTest, KeptEntriesStayAndAreReported) {
    fill(root / "Launcher", 2);
    testing::writeFile(root / "Launcher/uninstall.exe", "program");
    testing::writeFile(root / "Launcher/.uninstall_pending", "marker");
    testing::writeFile(root / "Launcher/.cache/a", "x");
    fill(root / "Client", 2);
    const std::vector<fs::path> keep = {"Launcher/uninstall.exe", "Launcher/.uninstall_pending"};
    // 7 entries: Launcher with f0, f1 and uninstall.exe, and Client with f0 and f1;
    // .uninstall_pending and .cache are hidden and so not counted.
    ASSERT_EQ(TreeRemover::countEntries(root, TreeRemover::Hidden::Skip), 7);
    std::vector<std::pair<std::string, bool>> reports;
    EXPECT_TRUE(TreeRemover::removeContents(
        root, TreeRemover::Hidden::Skip,
        [&](const std::string& name, bool removed) { reports.emplace_back(name, removed); }, keep));
    EXPECT_EQ(reports.size(), 7u);
    // Reports carry bare file names, so both f0 and both f1 reports expect true; only
    // uninstall.exe and Launcher, which holds it, report false.
    for (const auto& [name, removed] : reports)
        EXPECT_EQ(removed, name != "Launcher" && name != "uninstall.exe") << name;
    EXPECT_FALSE(fs::exists(root / "Client"));
    EXPECT_TRUE(fs::exists(root / "Launcher/.cache/a"));

    // The second walk sees hidden entries: .cache and its file go, and the kept marker stays, so
    // Launcher ends with its 2 kept files and the root holds Launcher alone.
    EXPECT_TRUE(TreeRemover::removeContents(root, TreeRemover::Hidden::Include, {}, keep));
    EXPECT_EQ(testing::readFile(root / "Launcher/uninstall.exe"), "program");
    EXPECT_EQ(testing::readFile(root / "Launcher/.uninstall_pending"), "marker");
    EXPECT_EQ(testing::entriesIn(root / "Launcher"), 2);
    EXPECT_EQ(testing::entriesIn(root), 1);
}

// Another account swaps a folder for a link to an outside folder while the walk runs: no file
// of the outside folder may go, however the swaps and the walk interleave.
TEST_F(TreeRemoverTest, FolderSwappedForALinkDuringTheWalkIsNeverFollowed) {
    constexpr int kFiles = 300;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int rounds = 0;
    // At least 5 rounds, and then more, up to 40, while 1.5 s have not passed.
    while (rounds < 5 || (rounds < 40 && std::chrono::steady_clock::now() < deadline)) {
        ++rounds;
        fs::remove_all(base);
        fill(outside, kFiles);
        // 300 files in the folder that gets swapped give the walk many steps during which the
        // racer can move it.
        fill(root / "Client/swap", kFiles);
        fill(root / "Client/other", 20);
        const std::string swap = (root / "Client/swap").string();
        const std::string aside = (root / "Client/aside").string();
        const std::string target = outside.string();
        std::atomic<bool> stop{false};
        // Each turn moves the real folder aside, puts a link to the outside folder in its place,
        // then removes the link and moves the folder back, so the walk may meet either one at that
        // path.
        std::thread racer([&] {
            while (!stop.load()) {
                if (::rename(swap.c_str(), aside.c_str()) == 0) {
                    ::symlink(target.c_str(), swap.c_str());
                    std::this_thread::yield();
                    ::unlink(swap.c_str());
                    ::rename(aside.c_str(), swap.c_str());
                }
                std::this_thread::yield();
            }
        });
        // The result is not checked, because entries the racer moves away may make removals fail;
        // only the outside folder's count matters.
        TreeRemover::removeContents(root, TreeRemover::Hidden::Skip, {});
        stop = true;
        racer.join();
        // ASSERT stops at the first round that lost an outside file and names that round.
        ASSERT_EQ(testing::entriesIn(outside), kFiles) << "round " << rounds;
    }
}

// An entry listed as a file that is a folder holding files by the time the walk reaches it
// (here made so from the report of the entry before it) is removed as the folder it is.
TEST_F(TreeRemoverTest, FileTurnedIntoAFolderBeforeItsRemovalGoesAsAFolder) {
    fill(root, 2);
    std::vector<std::string> reported;
    const bool removed =
        TreeRemover::removeContents(root, TreeRemover::Hidden::Skip, [&](const std::string& name, bool) {
            reported.push_back(name);
            // Only the first report changes the tree; later ones, including those for the new
            // folder's entries, are just recorded.
            if (reported.size() != 1)
                return;
            // The listing order is unknown, so whichever file has not been reported yet is the one
            // turned into a folder.
            const fs::path other = root / (name == "f0" ? "f1" : "f0");
            fs::remove(other);
            fill(other / "sub", 3);
            testing::writeFile(other / "g", "x");
        });
    EXPECT_TRUE(removed);
    EXPECT_EQ(testing::entriesIn(root), 0);
    // 7 reports: the names f0 and f1 (one of them now a folder), sub, sub's 3 files and g.
    EXPECT_EQ(reported.size(), 2u + 3u + 1u + 1u) << "the folder's entries are reported too";
}

// A file system mounted inside the tree, or a folder bound there from outside, is never
// entered: the mount point stays with all its files and counts as not removed.
TEST_F(TreeRemoverTest, MountsInsideTheTreeAreLeftWithTheirFiles) {
    for (const testing::MountKind kind : {testing::MountKind::Tmpfs, testing::MountKind::Bind}) {
        SCOPED_TRACE(kind == testing::MountKind::Tmpfs ? "tmpfs" : "bind mount");
        fs::remove_all(base);
        fill(outside, 60);
        fill(root / "Client/Data", 5);
        const fs::path screenshots = root / "Client/Screenshots";
        // Starts true, so the later EXPECT_FALSE passes only when removeContents ran and returned
        // false.
        bool removed = true;
        int counted = 0;
        int left = 0;
        std::vector<std::pair<std::string, bool>> reports;
        // Tmpfs mounts an empty file system at Screenshots, which is then filled here; Bind makes
        // the outside folder's 60 files appear there.
        const std::string failure = testing::withMount(kind, outside, screenshots, [&] {
            if (kind == testing::MountKind::Tmpfs)
                fill(screenshots, 60);
            counted = TreeRemover::countEntries(root, TreeRemover::Hidden::Skip);
            removed = TreeRemover::removeContents(
                root, TreeRemover::Hidden::Skip,
                [&](const std::string& name, bool ok) { reports.emplace_back(name, ok); });
            // Counted inside the callback, while the mount is in place.
            left = testing::entriesIn(screenshots);
        });
        if (!failure.empty())
            GTEST_SKIP() << "mounting is not permitted here: " << failure;
        EXPECT_FALSE(removed);
        EXPECT_EQ(left, 60);
        EXPECT_EQ(testing::entriesIn(outside), 60);
        // 8 entries: Client, Data, Data's 5 files and the Screenshots mount point, but nothing
        // that lies in it.
        EXPECT_EQ(counted, 1 + 1 + 5 + 1) << "the mount's files are not counted";
        EXPECT_EQ(reports.size(), 8u);
        for (const auto& [name, ok] : reports)
            EXPECT_EQ(ok, name != "Screenshots" && name != "Client") << name;
        EXPECT_EQ(testing::entriesIn(root / "Client"), 1);
    }
}

}  // namespace
}  // namespace zu
