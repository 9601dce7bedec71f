// The game updater's rules that need no transfer: the manifest lists and the temporary folder's
// clean-up.
#include <QVariantMap>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/updater/update_folders.h"
#include "launcher/update/updater/update_manifest.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

namespace fs = std::filesystem;

// Values arrive as different QVariant types. A "fileSize" given as the string "12" still converts,
// and the second entry, which has only "file", shows the defaults.
TEST(UpdateManifest, EntriesKeepOrderAndMissingKeysAreEmpty) {
    const QVariantList pkgList{
        QVariantMap{{"file", QString::fromUtf8("数据/a.bin")},
                    {"md5", "ABC"},
                    {"fileType", "src"},
                    {"fileSize", QString("12")},
                    {"offset", 3},
                    {"url", "src/a.bin"}},
        QVariantMap{{"file", "b"}},
    };
    const FileInfoList files = fileInfosFromManifest(pkgList);
    ASSERT_EQ(files.size(), 2u);
    const FileInfo& a = files.front();
    EXPECT_EQ(a.file, "数据/a.bin");
    EXPECT_EQ(a.md5, "ABC");
    EXPECT_EQ(a.fileType, "src");
    EXPECT_EQ(a.fileSize, 12);
    EXPECT_EQ(a.offset, 3);
    EXPECT_EQ(a.url, "src/a.bin");
    EXPECT_EQ(a.host, "");
    const FileInfo& b = files.back();
    EXPECT_EQ(b.file, "b");
    EXPECT_EQ(b.md5, "");
    EXPECT_EQ(b.fileSize, 0);
    EXPECT_EQ(b.offset, 0);

    // Non-ASCII host names come back unchanged as UTF-8 bytes.
    EXPECT_EQ(hostsFromManifest({"http://h1", QString::fromUtf8("http://主机")}),
              (std::vector<std::string>{"http://h1", "http://主机"}));
}

TEST(UpdateManifest, FirstUnsafeEntryIsFound) {
    FileInfoList files(3);
    auto it = files.begin();
    (it++)->file = "ok/a";
    (it++)->file = "../escape";
    (it++)->file = "/abs";
    // The scan stops at the first unsafe entry, so "../escape" is reported even though "/abs"
    // follows it.
    const FileInfo* unsafe = firstUnsafeEntry(files);
    ASSERT_NE(unsafe, nullptr);
    EXPECT_EQ(unsafe->file, "../escape");
    // Only "ok/a" remains, and it is safe.
    files.erase(std::next(files.begin()), files.end());
    EXPECT_EQ(firstUnsafeEntry(files), nullptr);
}

TEST(UpdateFolders, SiblingsOfTheLauncherFolder) {
    // Covers a trailing separator and dot segments. None of these folders need exist, since the
    // lexical fallback and weakly_canonical both fold them.
    for (const char* dir : {"/games/x/Launcher", "/games/x/Launcher/", "/games/x/./y/../Launcher"}) {
        const UpdateFolders folders = updateFoldersFor(dir);
        EXPECT_EQ(folders.temp, "/games/x/temp") << dir;
        EXPECT_EQ(folders.client, "/games/x/Client") << dir;
    }
}

// The temporary folder is passed as "game/Launcher/../temp", so the tests exercise the folding
// done in removeTempFolder.
class TempFolderTest : public ::testing::Test {
public:
    fs::path base = fs::path(zu::testing::sandboxDir()) / "game";
    fs::path temp = base / "temp";
    std::wstring tempArg = utf8ToWide((base / "Launcher" / ".." / "temp").string());

    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    // Builds run entries named after each path, one byte each, so they match what touch writes.
    static FileInfoList run(std::initializer_list<const char*> names) {
        FileInfoList files;
        for (const char* n : names)
            files.push_back(FileInfo{n, "", "src", 1, 0, n, ""});
        return files;
    }
};

TEST_F(TempFolderTest, FolderTheLauncherCreatedIsRemovedWhole) {
    // "Launcher" must exist for the path through "Launcher/.." to resolve when prepareTempFolder
    // creates "temp".
    fs::create_directories(base / "Launcher");
    ASSERT_TRUE(prepareTempFolder(tempArg));
    touch(temp / "数据" / "a.bin");
    touch(temp / "leftover.bin");
    // "leftover.bin" is not in the run, yet it goes too, because the folder carries the marker.
    removeTempFolder(tempArg, run({"数据/a.bin"}));
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(TempFolderTest, ExistingFolderKeepsAllButTheRunsFiles) {
    fs::create_directories(base / "Launcher");
    // These files exist before prepareTempFolder, so the folder is found already present and left
    // unmarked.
    touch(temp / "mine.txt");
    touch(temp / "keep" / "other.txt");
    ASSERT_TRUE(prepareTempFolder(tempArg));  // already there: stays unmarked
    EXPECT_FALSE(fs::exists(temp / kOwnedTempMarker));
    touch(temp / "data" / "deep" / "a.bin");
    touch(temp / "data" / "deep" / "a.bin.dwn");
    touch(temp / "keep" / "b.bin");
    touch(temp / "c.bin");
    // "never/downloaded.bin" was never written; its removal fails quietly and creates no folder.
    removeTempFolder(tempArg, run({"data/deep/a.bin", "keep/b.bin", "c.bin", "never/downloaded.bin"}));
    EXPECT_TRUE(fs::exists(temp / "mine.txt"));
    EXPECT_TRUE(fs::exists(temp / "keep" / "other.txt"));
    EXPECT_FALSE(fs::exists(temp / "keep" / "b.bin"));
    EXPECT_FALSE(fs::exists(temp / "c.bin"));
    // "data/deep" is emptied by the run, so both it and "data" are removed, while "keep" still
    // holds "other.txt".
    EXPECT_FALSE(fs::exists(temp / "data"));  // left empty by the run
    EXPECT_TRUE(fs::exists(temp));
}

TEST_F(TempFolderTest, RegularFileInPlaceOfTheFolderIsNotAFolder) {
    // touch writes a regular file named "temp", so no folder can be made there.
    touch(temp);
    EXPECT_FALSE(prepareTempFolder(utf8ToWide(temp.string())));
    // With a file at "temp", the marker lookup below it finds nothing, so per-file removal runs
    // and the file itself survives.
    removeTempFolder(utf8ToWide(temp.string()), run({"a"}));
    EXPECT_TRUE(fs::is_regular_file(temp));
}

}  // namespace
}  // namespace zu
