/*
 * Exercises the file helpers inside the test sandbox. It checks copyFile's result, error number
 * and failing side, that it will not read a planted source and replaces whatever is planted at the
 * copy's name, and that it keeps permission bits but drops set-id bits. It also checks
 * createDirectoryRecursive's return value, hasEnoughSpace through an injected free-space query,
 * separator conversion, the profile folder lookup, and suffix removal that stays inside the tree.
 * Tests that install a process-wide override set it back to 0 or an empty function at their end,
 * so later copies and space checks are real.
 */
#include "launcher/foundation/file_util.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "launcher/foundation/testing/planted_name.h"
#include "zu/testing/files.h"
#include "zu/testing/sandbox.h"

namespace fs = std::filesystem;

namespace {

using zu::testing::readFile;
using zu::testing::writeFile;

fs::path sandbox() {
    return fs::path(zu::testing::sandboxDir());
}

// Goes through UTF-8 as toFsPath does, so a non-ASCII sandbox path reaches copyFile and comes back
// as the same bytes.
std::wstring wide(const fs::path& path) {
    return zu::utf8ToWide(path.string());
}

// The target starts longer than the source (26 bytes against 11), so reading back exactly "new
// content" shows that the copy is a new file and not an overwrite that would leave the old tail.
TEST(CopyFile, CopiesOverExistingAndRefusesBadPaths) {
    const fs::path source = sandbox() / "source.bin";
    const fs::path target = sandbox() / "target.bin";
    writeFile(source, "new content");
    writeFile(target, "old content that is longer");

    EXPECT_TRUE(zu::copyFile(wide(source), wide(target)));
    EXPECT_EQ(readFile(target), "new content");
    EXPECT_EQ(readFile(source), "new content");

    // Empty paths are refused before any file is opened, so the source stays as it was.
    EXPECT_FALSE(zu::copyFile(wide(source), L""));
    EXPECT_FALSE(zu::copyFile(L"", wide(target)));
    EXPECT_EQ(readFile(source), "new content");
    EXPECT_FALSE(zu::copyFile(wide(sandbox() / "missing"), wide(target)));
    // A regular file where the destination's folder should be.
    EXPECT_FALSE(zu::copyFile(wide(source), wide(target / "inside.bin")));
}

// ENOENT comes from opening a missing source, and ENOTDIR from creating a file under a regular
// file, which is the destination's side. The injected ENOSPC fails before any file is touched, so
// full.bin never appears.
TEST(CopyFile, TellsTheSystemErrorOfAFailure) {
    const fs::path source = sandbox() / "source.bin";
    writeFile(source, "content");
    // The error starts at -1, so the successful copy proves that 0 is written.
    int error = -1;
    EXPECT_TRUE(zu::copyFile(wide(source), wide(sandbox() / "copy.bin"), &error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(zu::copyFile(wide(sandbox() / "missing"), wide(sandbox() / "copy.bin"), &error));
    EXPECT_EQ(error, ENOENT);
    zu::CopyFailure failedAt = zu::CopyFailure::None;
    EXPECT_FALSE(zu::copyFile(wide(source), wide(source / "inside.bin"), &error, &failedAt));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_EQ(failedAt, zu::CopyFailure::Destination);
    zu::setCopyFileErrorForTesting(ENOSPC);
    EXPECT_FALSE(zu::copyFile(wide(source), wide(sandbox() / "full.bin"), &error));
    EXPECT_EQ(error, ENOSPC);
    EXPECT_FALSE(fs::exists(sandbox() / "full.bin"));
    // Without this reset, every later copyFile in the process would fail with ENOSPC.
    zu::setCopyFileErrorForTesting(0);
}

// A name planted at the copy's own name is replaced, never written through or waited on.
TEST(CopyFile, MakesTheCopyAFreshFileWhateverStandsAtItsName) {
    // Each plant case puts a different kind of name where the copy will go. The copy must still
    // succeed as a regular file, and the outside file must be left as it was.
    for (const zu::testing::PlantCase& c : zu::testing::kPlantCases) {
        SCOPED_TRACE(c.name);
        const fs::path source = sandbox() / "temp" / "Tide.Save.dll";
        const fs::path copy = sandbox() / "Managed" / "Tide.Save.dll.zucopy";
        writeFile(source, "game data");
        const zu::testing::PlantedName planted(c.what, copy, sandbox() / "outside" / "save.txt");
        int error = -1;
        EXPECT_TRUE(zu::copyFile(wide(source), wide(copy), &error));
        EXPECT_EQ(error, 0);
        EXPECT_EQ(zu::testing::regularFileBytes(copy), "game data");
        EXPECT_TRUE(planted.outsideKept());
        // The folder is cleared so the next case plants into an empty folder.
        fs::remove_all(sandbox() / "Managed");
    }
}

// The source lies in a folder other accounts may write: a planted link is not read and a FIFO
// is not waited on; the failure is the source's.
TEST(CopyFile, ReadsOnlyARegularSource) {
    // Each kind of planted source is paired with the error number that copyFile must report for
    // it.
    const std::pair<zu::testing::PlantCase, int> cases[] = {{zu::testing::kPlantCases[0], ELOOP},
                                                            {zu::testing::kPlantCases[1], ENXIO}};
    for (const auto& [c, expected] : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = sandbox() / "temp" / "Tide.Save.dll";
        const fs::path copy = sandbox() / "Managed" / "Tide.Save.dll.zucopy";
        const zu::testing::PlantedName planted(c.what, source, sandbox() / "outside" / "save.txt");
        int error = 0;
        zu::CopyFailure failedAt = zu::CopyFailure::None;
        EXPECT_FALSE(zu::copyFile(wide(source), wide(copy), &error, &failedAt));
        EXPECT_EQ(error, expected);
        EXPECT_EQ(failedAt, zu::CopyFailure::Source);
        // symlink_status makes a dangling link count as existing, so this proves that nothing at
        // all was created at the copy's name.
        EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
        EXPECT_TRUE(planted.outsideKept());
        fs::remove_all(sandbox() / "temp");
    }
}

// A read that fails is no end of the file: /proc/self/mem is a regular file whose first bytes
// (an address never mapped) cannot be read.
TEST(CopyFile, AReadErrorFailsTheCopy) {
    // A read of /proc/self/mem at offset 0 fails with EIO. The copy must fail on the source side
    // rather than take the failure for end of file and install an empty file.
    int error = 0;
    zu::CopyFailure failedAt = zu::CopyFailure::None;
    EXPECT_FALSE(zu::copyFile(L"/proc/self/mem", wide(sandbox() / "mem.copy"), &error, &failedAt));
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(failedAt, zu::CopyFailure::Source);
}

TEST(CopyFile, TheCopyKeepsTheSourcesPermissionBitsButNoSetIdBits) {
    // A umask that would cut every mode below: the copy's mode must be set, not merely asked for.
    const mode_t umask = ::umask(077);
    // 04755 is expected as 0755 because the copy masks the mode with 0777, which drops the set-uid
    // bit.
    const std::pair<mode_t, mode_t> cases[] = {{0755, 0755}, {0640, 0640}, {0777, 0777}, {04755, 0755}};
    for (const auto& [from, expected] : cases) {
        SCOPED_TRACE(from);
        const fs::path source = sandbox() / "source.exe";
        const fs::path copy = sandbox() / "copy.exe";
        writeFile(source, "program");
        ASSERT_EQ(::chmod(source.c_str(), from), 0);
        EXPECT_TRUE(zu::copyFile(wide(source), wide(copy)));
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        // Masking with 07777 keeps the set-id bits in the comparison, so a leaked 04000 would
        // show.
        EXPECT_EQ(st.st_mode & 07777, expected);
    }
    ::umask(umask);
}

// The second call returns false because nothing new is made. Adding "d" makes one folder, so it
// returns true. The regular file "file" blocks "sub", so that call fails.
TEST(CreateDirectoryRecursive, TrueOnlyWhenSomethingWasCreated) {
    const fs::path tree = sandbox() / "a" / "b" / "c";
    EXPECT_TRUE(zu::createDirectoryRecursive(wide(tree)));
    EXPECT_TRUE(fs::is_directory(tree));
    EXPECT_FALSE(zu::createDirectoryRecursive(wide(tree)));
    EXPECT_TRUE(zu::createDirectoryRecursive(wide(tree / "d")));
    EXPECT_FALSE(zu::createDirectoryRecursive(L""));
    writeFile(sandbox() / "file", "x");
    EXPECT_FALSE(zu::createDirectoryRecursive(wide(sandbox() / "file" / "sub")));
}

// The injected query always answers 1000. A request for 999 passes because 999 < 1000, while 1000
// and 1001 fail. Every query must be asked about "Launcher", the nearest existing ancestor, and
// not about the missing "temp/Client" below it.
TEST(HasEnoughSpace, MeasuresTheNearestExistingFolderAndNeedsStrictlyMore) {
    std::vector<fs::path> asked;
    zu::setFreeSpaceQueryForTesting([&asked](const fs::path& folder) -> std::optional<std::uint64_t> {
        asked.push_back(folder);
        return 1000;
    });
    const fs::path existing = sandbox() / "Launcher";
    fs::create_directories(existing);
    const std::wstring target = wide(existing / "temp" / "Client" / "data.pak");

    struct Case {
        std::uint64_t bytes;
        bool enough;
    } cases[] = {{0, true}, {999, true}, {1000, false}, {1001, false}};
    for (const Case& c : cases)
        EXPECT_EQ(zu::hasEnoughSpace(target, c.bytes), c.enough) << c.bytes;
    ASSERT_FALSE(asked.empty());
    for (const fs::path& folder : asked)
        EXPECT_EQ(folder, existing);

    // A query with no answer makes even 0 bytes "not enough".
    zu::setFreeSpaceQueryForTesting([](const fs::path&) { return std::optional<std::uint64_t>(); });
    EXPECT_FALSE(zu::hasEnoughSpace(target, 0));

    // An empty function brings back the real file-system query. One byte fits on the sandbox's
    // disk, but UINT64_MAX never does.
    zu::setFreeSpaceQueryForTesting({});
    EXPECT_FALSE(zu::hasEnoughSpace(L"", 0));
    EXPECT_TRUE(zu::hasEnoughSpace(target, 1));
    EXPECT_FALSE(zu::hasEnoughSpace(target, UINT64_MAX));
}

// Only backslashes change. Chinese characters and an empty string pass through as they are.
TEST(ToNativePath, UsesThisPlatformsSeparator) {
    EXPECT_EQ(zu::toNativePath(L"Client\\Data\\a.pak"), L"Client/Data/a.pak");
    EXPECT_EQ(zu::toNativePath(L"Client/Data\\雾港/a.pak"), L"Client/Data/雾港/a.pak");
    EXPECT_EQ(zu::toNativePath(L""), L"");
}

TEST(GetUserProfileDir, PrefersUserProfileThenHome) {
    ::unsetenv("USERPROFILE");
    EXPECT_EQ(zu::getUserProfileDir(), QString::fromLocal8Bit(std::getenv("HOME")));
    ::setenv("USERPROFILE", "/profiles/雾港", 1);
    EXPECT_EQ(zu::getUserProfileDir(), QString::fromUtf8("/profiles/雾港"));
}

// The tree covers a case-sensitive suffix (a.OLD is kept), a suffix that must be at the end
// (a.old.txt is kept), hidden and nested files, a folder link that is never walked into, and a
// link named ".old" that points at a folder and is kept. A link named ".old" that points at a
// regular file is removed, while its target outside stays. A missing root lists nothing and
// reports true.
TEST(RemoveFilesWithSuffix, RemovesMatchesAtAnyDepthButNeverLeavesTheTree) {
    const fs::path root = sandbox() / "Launcher";
    const fs::path outside = sandbox() / "outside";
    writeFile(root / "a.old", "");
    writeFile(root / "a.OLD", "");
    writeFile(root / "a.old.txt", "");
    writeFile(root / ".hidden.old", "");
    writeFile(root / "sub" / "deeper" / "b.old", "");
    writeFile(root / "sub" / "keep.txt", "");
    writeFile(outside / "c.old", "");
    writeFile(outside / "target.old", "");
    fs::create_directory_symlink(outside, root / "link-to-outside");
    fs::create_directory_symlink(outside, root / "folder-link.old");
    fs::create_symlink(outside / "target.old", root / "file-link.old");

    EXPECT_TRUE(zu::removeFilesWithSuffix(QString::fromStdString(root.string()), ".old"));

    for (const char* gone : {"a.old", ".hidden.old", "sub/deeper/b.old", "file-link.old"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / gone))) << gone;
    for (const char* kept : {"a.OLD", "a.old.txt", "sub/keep.txt", "link-to-outside", "folder-link.old"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(root / kept))) << kept;
    EXPECT_TRUE(fs::exists(outside / "c.old"));
    EXPECT_TRUE(fs::exists(outside / "target.old"));

    EXPECT_TRUE(zu::removeFilesWithSuffix(QString::fromStdString((sandbox() / "missing").string()), ".old"));
}

// Entries of /proc cannot be unlinked, so the walk reports false.
TEST(RemoveFilesWithSuffix, ReportsFilesThatCannotBeRemoved) {
    // Even root cannot unlink entries of /proc; the walk goes on and reports the failure.
    EXPECT_FALSE(zu::removeFilesWithSuffix("/proc/self", "environ"));
}

TEST(FileUtil, ChinesePathsUnderTheCLocale) {
    // Under the C locale, any conversion through the process locale would mangle these names;
    // every helper must go through UTF-8 instead.
    std::setlocale(LC_ALL, "C");
    const fs::path root = sandbox() / "雾港传说";
    EXPECT_TRUE(zu::createDirectoryRecursive(wide(root / "客户端" / "数据")));
    writeFile(root / "源.txt", "内容");
    EXPECT_TRUE(zu::copyFile(wide(root / "源.txt"), wide(root / "客户端" / "数据" / "目标.old")));
    EXPECT_EQ(readFile(root / "客户端" / "数据" / "目标.old"), "内容");
    // Neither "不存在" nor its file exists, so the space is measured at the sandbox root folder.
    EXPECT_TRUE(zu::hasEnoughSpace(wide(root / "不存在" / "文件"), 1));
    EXPECT_TRUE(zu::removeFilesWithSuffix(QString::fromUtf8((root).string().c_str()), ".old"));
    EXPECT_FALSE(fs::exists(root / "客户端" / "数据" / "目标.old"));
    EXPECT_EQ(zu::toFsPath(QString::fromUtf8("雾港传说/客户端")), fs::path("雾港传说/客户端"));
    EXPECT_EQ(zu::wideToUtf8(zu::utf8ToWide("雾港传说")), "雾港传说");
    // "雾港" is 6 UTF-8 bytes but 2 wide characters, one wchar_t each.
    EXPECT_EQ(zu::utf8ToWide("雾港").size(), 2u);
}

}  // namespace
