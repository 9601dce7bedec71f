/*
 * Checks isSafeManifestPath and manifestFilePath together. Every rejected name must also give no
 * path. Every accepted name must join below "/base" in the expected native form, with "." and
 * doubled separators folded.
 */
#include "launcher/update/transfer/manifest_path.h"

#include <gtest/gtest.h>

namespace zu {
namespace {

TEST(ManifestPath, NamesThatLeaveTheFolderOrNameNoFileAreRejected) {
    // Both separators count, so "a\\..\\..\\x" escapes just like its '/' form. "a/", "a\\", "."
    // and "a/." are refused because their last component names nothing.
    const std::string unsafe[] = {
        "",
        "/etc/passwd",
        "\\Windows\\x.dll",
        "//server/share/x",
        "\\\\?\\C:\\x",
        "C:x.dll",
        "c:/x",
        "..",
        "../x",
        "a/../../x",
        "a\\..\\..\\x",
        "a/..",
        std::string("a\0b", 3),
        "a/",
        "a\\",
        ".",
        "a/.",
    };
    for (const std::string& name : unsafe) {
        EXPECT_FALSE(isSafeManifestPath(name)) << name;
        EXPECT_FALSE(manifestFilePath(L"/base", name)) << name;
    }
}

TEST(ManifestPath, OrdinaryNamesJoinBelowTheFolderWithEitherSeparator) {
    struct Case {
        std::string file;
        std::wstring joined;
    };
    // "..a", "b.." and "..." are names, not ".." components. "1:x" passes because only an ASCII
    // letter before ':' is taken as a drive.
    const Case cases[] = {
        {"a.bin", L"/base/a.bin"},
        {"data/pak/a.bin", L"/base/data/pak/a.bin"},
        {"data\\pak\\a.bin", L"/base/data/pak/a.bin"},
        {"./data//a.bin", L"/base/data/a.bin"},
        {"..a/b..", L"/base/..a/b.."},
        {"...", L"/base/..."},
        {"资源/地图.pak", L"/base/资源/地图.pak"},
        {"1:x", L"/base/1:x"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(isSafeManifestPath(c.file)) << c.file;
        EXPECT_EQ(manifestFilePath(L"/base", c.file), c.joined) << c.file;
    }
}

TEST(ManifestPath, FolderKeepsItsOwnFormAndMustNotBeEmpty) {
    EXPECT_EQ(manifestFilePath(L"/app/Launcher/../Client/", "a.bin"), L"/app/Launcher/../Client/a.bin");
    EXPECT_EQ(manifestFilePath(L"C:\\game\\temp", "a.bin"), L"C:/game/temp/a.bin");
    EXPECT_FALSE(manifestFilePath(L"", "a.bin"));
}

}  // namespace
}  // namespace zu
