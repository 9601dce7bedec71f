// The game updater's rules that need no transfer: progress mapping, milestones, the error
// messages, the manifest lists and the temporary folder's clean-up.
#include <QVariantMap>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/transfer/engine_error.h"
#include "launcher/update/updater/update_folders.h"
#include "launcher/update/updater/update_manifest.h"
#include "launcher/update/updater/update_progress.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

namespace fs = std::filesystem;

TEST(UpdateProgress, DownloadPerMilleDividesBeforeItMultiplies) {
    struct Case {
        int64_t completed, total;
        int expected;
    } cases[] = {
        {23, 45, 459},  // 23 × 900 / 45 would give 460
        {0, 1000, 0},      {450000, 1000000, 405},
        {1000, 1000, 900}, {1, 3, 300},
        {2, 3, 600},       {5, 0, 0},  // no total: no division
        {0, 0, 0},         {int64_t(1) << 40, int64_t(1) << 41, 450},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadPerMille(c.completed, c.total), c.expected) << c.completed << "/" << c.total;
    }
}

TEST(UpdateProgress, CopyPerMilleStartsAt900) {
    const std::pair<int, int> cases[] = {{0, 900}, {500, 950}, {999, 999}, {1000, 1000}, {105, 910}};
    for (const auto& [p, expected] : cases)
        EXPECT_EQ(copyPerMille(p), expected) << p;
}

TEST(UpdateProgress, PercentIsIntegerDivisionAndZeroWithoutTotal) {
    EXPECT_EQ(downloadPercent(599, 1000), 59);
    EXPECT_EQ(downloadPercent(1000, 1000), 100);
    EXPECT_EQ(downloadPercent(7, 0), 0);
    EXPECT_EQ(downloadPercent((int64_t(1) << 50), (int64_t(1) << 51)), 50);
}

TEST(UpdateProgress, OneMilestonePerReportLowestFirst) {
    // A jump from 0 to 60 % sends 1 now, then 5, 10, 20, 30 and 50 on the following reports.
    std::set<int> reported;
    std::vector<int> sent;
    for (int report = 0; report < 8; ++report) {
        if (auto m = nextMilestone(60, reported)) {
            reported.insert(*m);
            sent.push_back(*m);
        }
    }
    EXPECT_EQ(sent, (std::vector<int>{1, 5, 10, 20, 30, 50}));
    EXPECT_EQ(nextMilestone(74, reported), std::nullopt);
    EXPECT_EQ(nextMilestone(100, reported), 75);
    EXPECT_EQ(nextMilestone(0, {}), std::nullopt);
    EXPECT_EQ(nextMilestone(1, {}), 1);
    EXPECT_EQ(nextMilestone(100, {1, 5, 10, 20, 30, 50, 75, 100}), std::nullopt);
}

TEST(UpdateProgress, TotalSizeInMebibytesWithTwoDecimals) {
    EXPECT_EQ(mebibytesText(10 * 1048576), "10.00");
    EXPECT_EQ(mebibytesText(0), "0.00");
    EXPECT_EQ(mebibytesText(1572864), "1.50");
    EXPECT_EQ(mebibytesText(1000), "0.00");
}

TEST(EngineError, MessageDependsOnTheCodeAlone) {
    const std::pair<int, const char*> cases[] = {
        {-13, "文件路径过长，建议您将游戏安装在较浅目录下(例如 D:/Games)"},
        {-12, "文件写入发生错误，请重试。"},
        {-11, "磁盘空间不足。"},
        {-10, "文件写入失败，请检查磁盘权限。"},
        {-5, "游戏资源解压失败，可能资源已损坏，请重新下载。"},
        {-1, "网络错误，请重试。"},
        {0, "网络错误，请重试。"},
        {404, "网络错误，请重试。"},
        {-6, "网络错误，请重试。"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(engineErrorMessage(code), QString::fromUtf8(text)) << code;
}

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

    EXPECT_EQ(hostsFromManifest({"http://h1", QString::fromUtf8("http://主机")}),
              (std::vector<std::string>{"http://h1", "http://主机"}));
}

TEST(UpdateManifest, FirstUnsafeEntryIsFound) {
    FileInfoList files(3);
    auto it = files.begin();
    (it++)->file = "ok/a";
    (it++)->file = "../escape";
    (it++)->file = "/abs";
    const FileInfo* unsafe = firstUnsafeEntry(files);
    ASSERT_NE(unsafe, nullptr);
    EXPECT_EQ(unsafe->file, "../escape");
    files.erase(std::next(files.begin()), files.end());
    EXPECT_EQ(firstUnsafeEntry(files), nullptr);
}

TEST(UpdateFolders, SiblingsOfTheLauncherFolder) {
    const UpdateFolders folders = updateFoldersFor("/games/x/Launcher");
    EXPECT_EQ(folders.temp, "/games/x/Launcher/../temp");
    EXPECT_EQ(folders.client, "/games/x/Launcher/../Client");
}

class TempFolderTest : public ::testing::Test {
public:
    fs::path base = fs::path(zu::testing::sandboxDir()) / "game";
    fs::path temp = base / "temp";
    std::wstring tempArg = utf8ToWide((base / "Launcher" / ".." / "temp").string());

    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    static FileInfoList run(std::initializer_list<const char*> names) {
        FileInfoList files;
        for (const char* n : names)
            files.push_back(FileInfo{n, "", "src", 1, 0, n, ""});
        return files;
    }
};

TEST_F(TempFolderTest, FolderTheLauncherCreatedIsRemovedWhole) {
    fs::create_directories(base / "Launcher");
    ASSERT_TRUE(prepareTempFolder(tempArg));
    touch(temp / "数据" / "a.bin");
    touch(temp / "leftover.bin");
    removeTempFolder(tempArg, run({"数据/a.bin"}));
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(TempFolderTest, ExistingFolderKeepsAllButTheRunsFiles) {
    fs::create_directories(base / "Launcher");
    touch(temp / "mine.txt");
    touch(temp / "keep" / "other.txt");
    ASSERT_TRUE(prepareTempFolder(tempArg));  // already there: stays unmarked
    EXPECT_FALSE(fs::exists(temp / kOwnedTempMarker));
    touch(temp / "data" / "deep" / "a.bin");
    touch(temp / "data" / "deep" / "a.bin.dwn");
    touch(temp / "keep" / "b.bin");
    touch(temp / "c.bin");
    removeTempFolder(tempArg, run({"data/deep/a.bin", "keep/b.bin", "c.bin", "never/downloaded.bin"}));
    EXPECT_TRUE(fs::exists(temp / "mine.txt"));
    EXPECT_TRUE(fs::exists(temp / "keep" / "other.txt"));
    EXPECT_FALSE(fs::exists(temp / "keep" / "b.bin"));
    EXPECT_FALSE(fs::exists(temp / "c.bin"));
    EXPECT_FALSE(fs::exists(temp / "data"));  // left empty by the run
    EXPECT_TRUE(fs::exists(temp));
}

TEST_F(TempFolderTest, RegularFileInPlaceOfTheFolderIsNotAFolder) {
    touch(temp);
    EXPECT_FALSE(prepareTempFolder(utf8ToWide(temp.string())));
    removeTempFolder(utf8ToWide(temp.string()), run({"a"}));
    EXPECT_TRUE(fs::is_regular_file(temp));
}

}  // namespace
}  // namespace zu
