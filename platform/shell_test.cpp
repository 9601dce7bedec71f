/*
 * Tests the special-folder lookup and the shortcut write, read and delete calls inside the test
 * sandbox, where HOME and the other folders point into `zu::testing::sandboxDir()`. Each test sets
 * the environment variables it depends on (HOME, XDG_DATA_HOME and the ZU_*_DIR overrides) and
 * then checks the paths that come back. Shortcut paths are written with both '\' and '/' and with
 * non-ASCII names, and the tests look at the files left on disk after each call.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "zu/testing/sandbox.h"

using namespace zu::platform;
namespace fs = std::filesystem;

namespace {
const std::string kGame = "\xE9\x9B\xBE\xE6\xB8\xAF\xE4\xBC\xA0\xE8\xAF\xB4";  // 雾港传说
const std::string kUninstall = "\xE5\x8D\xB8\xE8\xBD\xBD";                     // 卸载

// Read on every call, so a test sees the effect of its own setenv and unsetenv calls.
std::string home() {
    return std::getenv("HOME");
}
}  // namespace

TEST(SpecialFolders, DefaultsLieUnderTheHomeFolderAndLookingUpCreatesNothing) {
    struct Case {
        SpecialFolder folder;
        std::string expected;
    } cases[] = {
        {SpecialFolder::Desktop, home() + "/Desktop"},
        {SpecialFolder::Programs, std::string(std::getenv("XDG_DATA_HOME")) + "/applications"},
        {SpecialFolder::ProgramFiles, home() + "/Program Files"},
        {SpecialFolder::ProgramFilesX86, home() + "/Program Files (x86)"},
        {SpecialFolder::LocalAppData, home() + "/AppData/Local"},
        {SpecialFolder::Temp, home() + "/AppData/Local/Temp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(specialFolderPath(c.folder), c.expected);
        EXPECT_FALSE(fs::exists(c.expected)) << c.expected;
        // rfind with a start position of 0 only matches at the very beginning, so this checks that
        // the path starts with the sandbox folder.
        EXPECT_EQ(c.expected.rfind(zu::testing::sandboxDir(), 0), 0u) << "inside the sandbox";
    }
    // Once made, the same path comes back.
    fs::create_directories(home() + "/AppData/Local/Temp/");
    // The folder was created with a trailing '/', and the lookup still returns the path without
    // one.
    EXPECT_EQ(specialFolderPath(SpecialFolder::Temp), home() + "/AppData/Local/Temp");
    ::unsetenv("XDG_DATA_HOME");
    // Without XDG_DATA_HOME, Programs falls back to HOME plus ".local/share/applications".
    EXPECT_EQ(specialFolderPath(SpecialFolder::Programs), home() + "/.local/share/applications");
    ::unsetenv("HOME");
    // With HOME unset as well, there is no folder to derive Desktop from, so the result is an
    // empty string.
    EXPECT_EQ(specialFolderPath(SpecialFolder::Desktop), "");
}

TEST(SpecialFolders, EnvironmentOverridesWinAndBrokenOnesGiveNothing) {
    const std::string base = zu::testing::sandboxDir() + "/elsewhere";
    ::setenv("ZU_DESKTOP_DIR", (base + "\\desk\\").c_str(), 1);
    ::setenv("ZU_LOCAL_APPDATA_DIR", (base + "/local").c_str(), 1);
    // The override "base\desk\" comes back as "base/desk": backslashes act as separators and the
    // trailing one is dropped.
    EXPECT_EQ(specialFolderPath(SpecialFolder::Desktop), base + "/desk");
    // The temporary folder follows the local application data, so its parent stays writable.
    EXPECT_EQ(specialFolderPath(SpecialFolder::Temp), base + "/local/Temp");
    ::setenv("ZU_TEMP_DIR", (base + "/t").c_str(), 1);
    // An explicit ZU_TEMP_DIR wins over the path derived from the local application data.
    EXPECT_EQ(specialFolderPath(SpecialFolder::Temp), base + "/t");

    // A regular file named "file" now sits under base, so the next two overrides point beneath a
    // file and at a file.
    fs::create_directories(base);
    std::ofstream(base + "/file") << "x";
    ::setenv("ZU_PROGRAMS_DIR", (base + "/file/programs").c_str(), 1);
    // A folder under a regular file cannot exist, so the lookup gives an empty string.
    EXPECT_EQ(specialFolderPath(SpecialFolder::Programs), "");
    ::setenv("ZU_PROGRAMS_DIR", (base + "/file").c_str(), 1);
    // The override names a file, not a folder, so again nothing is returned.
    EXPECT_EQ(specialFolderPath(SpecialFolder::Programs), "");
}

TEST(Shortcuts, RoundTripWithChineseNamesAndWindowsSeparators) {
    const std::string desktop = specialFolderPath(SpecialFolder::Desktop);
    const std::string programs = specialFolderPath(SpecialFolder::Programs);
    fs::create_directories(desktop);
    fs::create_directories(fs::path(programs) / kGame);

    // The launcher fills every field and has a non-zero icon index, while the uninstaller sets
    // only its first field, so the round trip covers both full and empty values.
    const Shortcut launcher{"D:\\Games\\" + kGame + "\\Launcher\\Launcher.exe",
                            "-rstart",
                            "D:\\Games\\" + kGame + "\\Launcher",
                            kGame + " launcher",
                            "D:\\icons\\" + kGame + ".ico",
                            2};
    const Shortcut uninstaller{"/opt/" + kGame + "/Launcher/uninstall.exe", "", "", "", "", 0};
    const std::string desktopLink = desktop + "\\" + kGame + ".lnk";
    // Both link paths join their parts with '\'; the nested menu folder was created beforehand
    // because the write does not make missing folders (see the failure test).
    const std::string menuLink = programs + "\\" + kGame + "\\" + kUninstall + ".lnk";
    ASSERT_TRUE(writeShortcut(desktopLink, launcher));
    ASSERT_TRUE(writeShortcut(menuLink, uninstaller));

    // '\' separates folders here as it does on Windows.
    EXPECT_TRUE(fs::is_regular_file(fs::path(desktop) / (kGame + ".lnk")));
    EXPECT_TRUE(fs::is_regular_file(fs::path(programs) / kGame / (kUninstall + ".lnk")));

    // Every field is compared, empty ones included, so an empty string must come back empty and
    // not be dropped.
    for (const auto& [link, expected] : {std::pair{desktopLink, launcher}, {menuLink, uninstaller}}) {
        const auto read = readShortcut(link);
        ASSERT_TRUE(read) << link;
        EXPECT_EQ(read->target, expected.target);
        EXPECT_EQ(read->arguments, expected.arguments);
        EXPECT_EQ(read->workingDirectory, expected.workingDirectory);
        EXPECT_EQ(read->description, expected.description);
        EXPECT_EQ(read->iconPath, expected.iconPath);
        EXPECT_EQ(read->iconIndex, expected.iconIndex);
    }

    // An existing link of the same name is replaced.
    ASSERT_TRUE(writeShortcut(desktop + "/" + kGame + ".lnk", uninstaller));
    EXPECT_EQ(readShortcut(desktopLink)->target, uninstaller.target);

    EXPECT_TRUE(deleteShortcut(desktopLink));
    EXPECT_FALSE(fs::exists(fs::path(desktop) / (kGame + ".lnk")));
    // A second delete finds nothing and reports false, and a read of the missing link gives
    // nullopt.
    EXPECT_FALSE(deleteShortcut(desktopLink));
    EXPECT_EQ(readShortcut(desktopLink), std::nullopt);
    // The desktop folder must now be empty, so the writes left no temporary files behind.
    EXPECT_EQ(fs::directory_iterator(desktop), fs::directory_iterator()) << "no temp files left";
}

TEST(Shortcuts, FailuresAreReportedNotHidden) {
    const std::string desktop = specialFolderPath(SpecialFolder::Desktop);
    fs::create_directories(desktop);
    const Shortcut any{"t", "", "", "", "", 0};
    // The parent folder does not exist, and the write fails instead of creating it.
    EXPECT_FALSE(writeShortcut(desktop + "/missing folder/x.lnk", any));

    std::ofstream(desktop + "/notes.lnk") << "plain text";
    // A file that is not a shortcut record is refused, whether it is plain text or well-formed
    // data that declares another format.
    EXPECT_EQ(readShortcut(desktop + "/notes.lnk"), std::nullopt);
    std::ofstream(desktop + "/other.lnk") << R"({"format":"other","target":"x"})";
    EXPECT_EQ(readShortcut(desktop + "/other.lnk"), std::nullopt);
    fs::create_directories(desktop + "/folder.lnk");
    // A folder at the link's name makes both the write and the delete fail, and the folder itself
    // is left in place.
    EXPECT_FALSE(writeShortcut(desktop + "/folder.lnk", any));
    EXPECT_FALSE(deleteShortcut(desktop + "/folder.lnk"));
    EXPECT_TRUE(fs::is_directory(desktop + "/folder.lnk"));
    // Nothing half-written stays behind.
    for (const auto& entry : fs::directory_iterator(desktop))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// A folder others may write in (the install folder): links and FIFOs planted under the temporary
// names the write would use are taken away by name, never written through or waited on.
TEST(Shortcuts, LinksUnderTheTemporaryNamesAreNeverFollowed) {
    const std::string folder = zu::testing::sandboxDir() + "/shared";
    fs::create_directories(folder);
    const std::string outside = zu::testing::sandboxDir() + "/outside.txt";
    std::ofstream(outside) << "someone else's";
    const std::string link = folder + "/game.lnk";
    // Fills 2000 of the temporary names the write may try, using the pattern
    // "<link>.tmp<pid>-<n>": even n get a symlink to a file outside the folder and odd n get a
    // FIFO.
    for (int n = 0; n < 2000; ++n) {
        const std::string temp = link + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(n);
        if (n % 2 == 0)
            fs::create_symlink(outside, temp);
        else
            ASSERT_EQ(::mkfifo(temp.c_str(), 0666), 0);
    }
    // The write must still succeed with every one of those names occupied.
    EXPECT_TRUE(writeShortcut(link, {"t", "", "", "", "", 0}));
    const std::optional<Shortcut> written = readShortcut(link);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->target, "t");
    std::ifstream in(outside);
    // The outside file still holds its first text, so no write went through a symlink.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
}
