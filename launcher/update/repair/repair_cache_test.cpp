// The cache folders both repairs delete: which ones they are, and how the deletion reports.
#include "launcher/update/repair/repair_cache.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "zu/testing/files.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

namespace fs = std::filesystem;
using zu::testing::writeFile;

struct FolderCase {
    const char* name;
    QString company;
    QString product;
    QStringList managed;
    QStringList expected;
};

TEST(RepairCacheFolders, FollowTheConfiguration) {
    // These follow from the source set in the loop: launcherDir "/games/Launcher" with clientName
    // "Tales" gives this data folder, and userProfileDir "/home/p" gives the LocalLow prefix.
    const QString data = "/games/Client/Tales_Data";
    const QString low = "/home/p/AppData/LocalLow/";
    // Expected lists keep output order. "$dataPathX/y" and "x/$dataPath/y" are dropped because the
    // variable must lead and be followed by a separator or the end, and cleanPath turns
    // "$dataPath/A/./B//C" into A/B/C.
    const std::vector<FolderCase> cases = {
        {"both names and the shipped list",
         "vostra",
         "Tales",
         {"$dataPath/LocalAssets", "$dataPath/LocalStorage"},
         {low + "vostra/Tales", low + "Unity/vostra_Tales", data + "/LocalAssets", data + "/LocalStorage"}},
        {"no company: no LocalLow", "", "Tales", {"$dataPath/LocalAssets"}, {data + "/LocalAssets"}},
        {"no product: no LocalLow", "vostra", "", {}, {}},
        {"company not a plain name: no LocalLow",
         "..",
         "Tales",
         {"$dataPath/LocalAssets"},
         {data + "/LocalAssets"}},
        {"product with a separator: no LocalLow", "vostra", "Tales/../..", {}, {}},
        {"product with a backslash: no LocalLow", "vostra", "a\\b", {}, {}},
        {"only data-path entries count",
         "",
         "",
         {"/etc", "C:/Windows", "LocalAssets", "$dataPathX/y", "x/$dataPath/y", "$dataPath/A/./B//C"},
         {data + "/A/B/C"}},
        {"backslashes separate too", "", "", {"$dataPath\\Sub\\Deep"}, {data + "/Sub/Deep"}},
        {"never the data folder itself or outside it",
         "",
         "",
         {"$dataPath", "$dataPath/", "$dataPath/.", "$dataPath/..", "$dataPath/../Tales_Data2",
          "$dataPath/a/../../Other"},
         {}},
        {"a name that climbs back inside stays", "", "", {"$dataPath/a/../b"}, {data + "/b"}},
    };
    for (const FolderCase& c : cases) {
        RepairCacheSource source;
        source.userProfileDir = "/home/p";
        source.launcherDir = "/games/Launcher";
        source.clientName = "Tales";
        source.companyName = c.company;
        source.productName = c.product;
        source.customManagedPaths = c.managed;
        // c.name labels the failing case in the assertion message.
        EXPECT_EQ(repairCacheFolders(source), c.expected) << c.name;
    }
}

TEST(RepairCacheFolders, HomeWithTrailingSlash) {
    RepairCacheSource source;
    source.userProfileDir = "/home/p/";
    source.companyName = "c";
    source.productName = "p";
    // value(0) yields an empty string when no folder comes back, so the test fails instead of
    // crashing; the trailing slash must not be doubled.
    EXPECT_EQ(repairCacheFolders(source).value(0), "/home/p/AppData/LocalLow/c/p");
}

class DeleteFolderTrees : public ::testing::Test {
public:
    // Every fixture works under the sandbox, so deletions stay inside it.
    fs::path root = fs::path(zu::testing::sandboxDir()) / "cache";
    std::vector<std::pair<int, int>> reports;
    // Each report is appended in order, so tests can compare the exact sequence.
    DeletionProgress record = [this](int deleted, int total) { reports.emplace_back(deleted, total); };

    QString folder(const char* name) const { return QString::fromStdString((root / name).string()); }
};

TEST_F(DeleteFolderTrees, CountsEveryFileAcrossFolders) {
    writeFile(root / "a/one", "1");
    writeFile(root / "a/sub/deeper/two", "2");
    writeFile(root / "a/.hidden", "3");
    writeFile(root / "b/four", "4");
    fs::create_directories(root / "a/empty/inner");
    // The missing folder is skipped and adds nothing to the count.
    EXPECT_TRUE(deleteFolderTrees({folder("a"), folder("missing"), folder("b")}, record));
    // Only the four files count; the empty folders a/empty and a/empty/inner add nothing to total
    // or to the reports.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_FALSE(fs::exists(root / "a"));
    EXPECT_FALSE(fs::exists(root / "b"));
}

TEST_F(DeleteFolderTrees, NothingThereIsSuccessWithoutProgress) {
    fs::create_directories(root / "empty/inner");
    // A tree of folders alone gives total 0, so success needs no report, yet the folders are still
    // removed.
    EXPECT_TRUE(deleteFolderTrees({folder("missing"), folder("empty")}, record));
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(fs::exists(root / "empty"));
}

TEST_F(DeleteFolderTrees, LinksAreRemovedNeverFollowed) {
    writeFile(root / "elsewhere/precious", "keep");
    writeFile(root / "cache/own", "x");
    fs::create_directory_symlink(root / "elsewhere", root / "cache/link_to_folder");
    fs::create_symlink(root / "elsewhere/precious", root / "cache/link_to_file");
    fs::create_directory_symlink(root / "elsewhere", root / "linked_cache");
    EXPECT_TRUE(deleteFolderTrees({folder("cache"), folder("linked_cache")}, record));
    // Four reports: cache/own, the two links inside cache (each removed as a file), and
    // linked_cache itself, a top-level link removed without entering elsewhere.
    EXPECT_EQ(reports.size(), 4u);
    // Passing symlink_status makes exists check the link itself, not its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "cache")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked_cache")));
    // Removing the links leaves the file they point to untouched.
    EXPECT_EQ(zu::testing::readFile(root / "elsewhere/precious"), "keep");
}

TEST_F(DeleteFolderTrees, FilesAppearingMeanwhileFail) {
    writeFile(root / "a/one", "1");
    writeFile(root / "b/two", "2");
    // After the first file, one more turns up in a folder still to come and one in the
    // folder whose listing is already taken, so that folder cannot be removed.
    const DeletionProgress intrude = [&](int deleted, int total) {
        record(deleted, total);
        if (deleted == 1) {
            writeFile(root / "a/late", "x");
            writeFile(root / "b/new", "y");
        }
    };
    // total is 2. Folder a cannot be removed because a/late is missing from its listing. b is
    // listed after b/new appears, so visited reaches 3.
    EXPECT_FALSE(deleteFolderTrees({folder("a"), folder("b")}, intrude));
    EXPECT_TRUE(fs::exists(root / "a/late"));
    EXPECT_FALSE(fs::exists(root / "b"));
}

}  // namespace
}  // namespace zu
