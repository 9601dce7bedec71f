/*
 * Exercises the installer's utility layer through the platform layer. Path splitting and name
 * checks are table-driven, while folder, disk, registry, shortcut and access-grant calls run
 * inside the test sandbox and are checked by reading back through zu::platform or std::filesystem.
 * Some tests set an environment variable or a testing hook and undo it at their end, so later
 * tests in the same process see the defaults again. The text tests cover UTF-8 conversion,
 * replacing, trimming and gzip output, the last checked by a small zlib inflater defined here.
 */
#include "installer/core/util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "installer/testing/test_support.h"
#include "platform/access.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "zu/testing/files.h"

namespace zu::util {
namespace {

namespace fs = std::filesystem;
using zu::installer::testing::LogText;
using zu::installer::testing::Sandbox;
using zu::installer::testing::Wide;

// Each case pairs a module path with the folder expected back. The file name and the separator run
// before it are dropped, but a drive root, a UNC server prefix or a device prefix is kept whole,
// and a name with no separator yields an empty folder.
TEST(UtilPathTest, ModuleDirectoryOfWindowsAndPosixNames) {
    const struct {
        const wchar_t* file;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\Games\\Setup\\VyInstallPlugin.dll", L"C:\\Games\\Setup"},
        {L"C:/Games/Setup/VyInstallPlugin.dll", L"C:/Games/Setup"},
        {L"C:\\Games\\Setup\\\\x.dll", L"C:\\Games\\Setup"},  // separator runs go with the component
        {L"C:\\VyInstallPlugin.dll", L"C:\\"},                // the root stays whole
        {L"C:/x.dll", L"C:/"},
        {L"C:x.dll", L"C:"},
        {L"\\\\server\\share\\x.dll", L"\\\\server\\share"},
        {L"\\\\server\\x.dll", L"\\\\server\\"},
        {L"\\\\?\\C:\\x.dll", L"\\\\?\\C:\\"},
        {L"\\\\.\\C:\\a\\x.dll", L"\\\\.\\C:\\a"},
        {L"/opt/setup/VyInstallPlugin.dll", L"/opt/setup"},
        {L"/opt/setup\\x.dll", L"/opt/setup"},
        {L"/VyInstallPlugin.dll", L"/"},
        {L"//x.dll", L"//x.dll"},  // a UNC server name alone: nothing above it
        {L"x.dll", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModuleDirectoryOf(c.file), c.folder) << WideToUtf8(c.file);
}

// A forbidden character, a control character, a reserved device name (matched without case and
// with any extension), a trailing dot or space, or ".." in any component, the UNC server and share
// included, makes the whole path invalid. The table also pins what stays valid, such as COM10,
// CONSOLE and a trailing separator.
TEST(UtilPathTest, NamesTheSystemForbids) {
    // Entries built with an explicit length keep the embedded NUL, which construction from a bare
    // literal would stop at.
    const struct {
        std::wstring path;
        bool valid;
    } cases[] = {
        {L"D:/Games/Mist", true},
        {L"D:\\Games (x86)\\[1]\\Mist", true},
        {L"\\\\?\\C:\\Games", true},  // the device prefix is a root, not a name
        {L"\\\\server\\share\\Mist", true},
        {L"/opt/games/Mist", true},
        {L"D:/Games/Mist*", false},
        {L"D:/Games/Mi?t", false},
        {L"D:/Games/a:b", false},
        {L"D:/Ga<mes/Mist", false},
        {L"D:/Ga>mes/Mist", false},
        {L"D:/Ga\"mes/Mist", false},
        {L"D:/Ga|mes/Mist", false},
        {L"D:/Games/Mist\n", false},
        {L"D:/Games/Mi\tst", false},
        {std::wstring(L"D:/Games/Mi\0st", 14), false},
        {L"\\\\?\\C:\\Games\\Mist*", false},
        // Device names, with any extension or case, and names the system would cut short.
        {L"D:/Games/CON", false},
        {L"D:/Games/nul.txt", false},
        {L"D:/Aux/Mist", false},
        {L"D:/Games/Com1", false},
        {L"D:/Games/LPT9.tar.gz", false},
        {L"D:/Games/PRN .txt/Mist", false},
        {L"D:/Games/Mist.", false},
        {L"D:/Games/Mist ", false},
        {L"D:/Games./Mist", false},
        {L"D:/Games/..", false},
        // The system counts port 0 and the superscript digits as ports too.
        {L"D:/Games/COM0", false},
        {L"D:/Games/lpt0.dat", false},
        {L"D:/Games/COM\u00b9", false},
        {L"D:/Games/com\u00b2.txt/Mist", false},
        {L"D:/Games/COM\u00b3", false},
        {L"D:/Games/LPT\u00b9", false},
        {L"D:/Games/Lpt\u00b2", false},
        {L"D:/Games/LPT\u00b3.x", false},
        {L"D:/Games/COM\u2074", true},  // only 1, 2 and 3 have such ports
        {L"D:/Games/COM10", true},
        {L"D:/Games/CONSOLE", true},
        // The console's and the clock's devices.
        {L"D:/Games/CONIN$", false},
        {L"D:/Games/conout$.txt/Mist", false},
        {L"D:/Games/Clock$", false},
        {L"D:/Games/CONOUT$ .log", false},
        {L"D:/Games/CONIN", true},
        {L"D:/Games/CLOCK", true},
        {L"D:/Games/CONOUT$$", true},
        {L"D:/Games/.Mist", true},
        {L"D:/Games/Mist/", true},
        // The UNC server and share are checked like every other name.
        {L"\\\\ser*ver\\share\\Mist", false},
        {L"//a|b/share/Mist", false},
        {L"//a\"b/share/Mist", false},
        {L"//srv/NUL/Mist", false},
        {std::wstring(L"//a\0b/share", 11), false},
        {L"//\x01/share", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasValidNames(c.path), c.valid) << WideToUtf8(c.path);
}

// An install folder is a local absolute path: a share, a device or long-path form and a relative
// path (a drive letter's too, here) are refused whichever separator they use, and so is a name the
// system forbids.
TEST(UtilPathTest, InstallFolderIsLocalAndAbsolute) {
    // Drive-letter paths are refused here, while /opt/games/Mist and its backslash form are
    // accepted. A single leading separator of either kind therefore counts as local absolute. An
    // invalid name still refuses an otherwise accepted path, as /opt/LPT0 shows.
    const struct {
        std::wstring path;
        bool accepted;
    } cases[] = {
        {L"D:/Games/Mist", false},
        {L"D:\\Games (x86)\\Mist", false},
        {L"C:\\Games\\M", false},
        {L"C:/Program Files/MistharborTales", false},
        {L"c:\\", false},
        {L"/opt/games/Mist", true},
        {L"/opt/Games (x86)/[1]/Mist", true},
        {L"\\opt\\games\\Mist", true},
        {L"\\\\srv\\share\\Mist", false},
        {L"//srv/share/Mist", false},
        {L"\\/srv/share/Mist", false},
        {L"\\\\?\\UNC\\srv\\share\\Mist", false},
        {L"\\\\?\\C:\\Games\\Mist", false},
        {L"\\\\.\\C:\\Games\\Mist", false},
        {L"//?/C:/Games/Mist", false},
        {L"//./C:/Games/Mist", false},
        {L"Games/Mist", false},
        {L"Mist", false},
        {L"./Mist", false},
        {L"../Mist", false},
        {L"C:Games\\Mist", false},
        {L"C:", false},
        {L"1:/Games", false},
        {L"", false},
        {L"D:/Games/COM\u00b9/Mist", false},
        {L"/opt/LPT0", false},
        {L"/opt/CONIN$/Mist", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLocalAbsoluteFolder(c.path), c.accepted) << WideToUtf8(c.path);
}

// The expected folder is that of the running test binary, so GetCurrentModule has to resolve to
// the executable itself.
TEST(UtilPathTest, CurrentModuleFolderIsThisProgramsFolder) {
    const fs::path program = zu::platform::programPath();
    EXPECT_EQ(GetModuleDirectory(GetCurrentModule()), Wide(program.parent_path()));
}

// PathExists is true for files and folders alike, while IsDirectory is true only for folders.
// CreateDirectories builds every missing level at once and returns false when the folder is
// already there and when a file blocks the way.
TEST(UtilPathTest, CreateDirectoriesAndPathExists) {
    const fs::path base = Sandbox() / "a";
    const fs::path deep = base / "b" / "\xe9\x9b\xbe\xe6\xb8\xaf";  // Chinese name under the C locale
    EXPECT_FALSE(PathExists(Wide(deep)));
    EXPECT_TRUE(CreateDirectories(Wide(deep)));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(PathExists(Wide(deep)));
    EXPECT_FALSE(CreateDirectories(Wide(deep)));  // exists already
    EXPECT_FALSE(PathExists(L""));
    zu::testing::writeFile(base / "file", "x");
    EXPECT_FALSE(CreateDirectories(Wide(base / "file" / "sub")));  // a file where a folder must be
    // The same file is named here through Utf8ToWide of the narrow path, so both conversions must
    // reach the same entry.
    EXPECT_TRUE(PathExists(Utf8ToWide((base / "file").string())));
    EXPECT_FALSE(IsDirectory(Wide(base / "file")));
    EXPECT_TRUE(IsDirectory(Wide(deep)));
    EXPECT_FALSE(IsDirectory(Wide(base / "none")));
}

// A folder that does not exist yet is measured on the volume it would land on. Its figure must
// stay within 64 MiB (64u << 20 = 67108864 bytes) of the sandbox's own, which absorbs changes in
// free space between the two calls. A relative path gives 0.
TEST(UtilPathTest, FreeSpaceOfAFolderThatDoesNotExistYet) {
    const std::uint64_t existing = GetAvailableDiskSpace(Wide(Sandbox()));
    EXPECT_GT(existing, 0u);
    const std::uint64_t missing = GetAvailableDiskSpace(Wide(Sandbox() / "not" / "yet"));
    EXPECT_GT(missing, 0u);
    EXPECT_LT(existing > missing ? existing - missing : missing - existing, 64u << 20);
    EXPECT_EQ(GetAvailableDiskSpace(L"relative/path"), 0u);

    // The hook replaces the query for every path, so even "/x" reports 7. Passing an empty
    // function afterwards keeps the override from reaching later tests.
    SetAvailableDiskSpaceForTesting([](const std::wstring&) { return 7u; });
    EXPECT_EQ(GetAvailableDiskSpace(L"/x"), 7u);
    SetAvailableDiskSpaceForTesting({});
}

// ZU_DESKTOP_DIR decides both desktop ids, the program folders resolve to something non-empty, and
// an unknown id such as 0x7777 gives an empty string. The variable is removed before the
// process-image checks.
TEST(UtilPathTest, SpecialFoldersAndProcessImage) {
    const fs::path desktop = Sandbox() / "desk";
    ::setenv("ZU_DESKTOP_DIR", desktop.c_str(), 1);
    EXPECT_EQ(GetSpecialFolderPath(kCsidlDesktop), Wide(desktop));
    EXPECT_EQ(GetSpecialFolderPath(kCsidlDesktopDirectory), Wide(desktop));
    EXPECT_FALSE(GetSpecialFolderPath(kCsidlPrograms).empty());
    EXPECT_FALSE(GetSpecialFolderPath(kCsidlProgramFiles).empty());
    EXPECT_EQ(GetSpecialFolderPath(0x7777), L"");
    ::unsetenv("ZU_DESKTOP_DIR");

    EXPECT_EQ(GetProcessImagePath(zu::platform::currentProcessId()), Utf8ToWide(zu::platform::programPath()));
    // A negative process id names no process, so the image path comes back empty.
    EXPECT_EQ(GetProcessImagePath(-5), L"");
}

// Granting Users full access leaves the permission bits on disk unchanged. It succeeds only for an
// existing folder, and the grant is read back from the platform's access store.
TEST(UtilPathTest, UsersGrantIsRecordedInTheStoreNotInPermissionBits) {
    const fs::path folder = Sandbox() / "install";
    fs::create_directories(folder);
    const auto before = fs::status(folder).permissions();
    EXPECT_FALSE(GrantUsersFullAccess(""));
    EXPECT_FALSE(GrantUsersFullAccess((Sandbox() / "missing").string()));
    ASSERT_TRUE(GrantUsersFullAccess(folder.string()));
    EXPECT_EQ(fs::status(folder).permissions(), before);

    // The queried file is never created. A path below the folder still reports the grant as
    // inherited, with the object and container inheritance flags set on the folder.
    const auto grants = zu::platform::accessGrants((folder / "Launcher" / "x.exe").string());
    ASSERT_FALSE(grants.empty());
    EXPECT_EQ(grants[0].trustee, "Users");
    EXPECT_EQ(grants[0].rights, zu::platform::kGenericAll);
    EXPECT_EQ(grants[0].inheritance, zu::platform::kObjectInherit | zu::platform::kContainerInherit);
    EXPECT_TRUE(grants[0].inherited);
}

// A missing installer value reads as an empty string, and value names are matched without case.
TEST(UtilRegistryTest, InstallerValueRoundTripAndTheSizeLimit) {
    EXPECT_EQ(ReadInstallerRegValue(L"DeviceId"), L"");
    ASSERT_TRUE(WriteInstallerRegValue(L"DeviceId", L"\u96fe-abc"));
    EXPECT_EQ(ReadInstallerRegValue(L"deviceid"), L"\u96fe-abc");  // names match without case

    // 255 units and a NUL fill the 512 bytes exactly; one unit more no longer fits.
    const std::wstring fits(255, L'x');
    ASSERT_TRUE(WriteInstallerRegValue(L"Long", fits));
    EXPECT_EQ(ReadInstallerRegValue(L"Long"), fits);
    // An oversized value is still written successfully but reads back as empty, not cut short.
    ASSERT_TRUE(WriteInstallerRegValue(L"Long", fits + L"y"));
    EXPECT_EQ(ReadInstallerRegValue(L"Long"), L"");

    // Other types are taken as text up to the first NUL.
    const zu::platform::Registry store = zu::platform::Registry::fromEnvironment();
    // The bytes are UTF-16LE "hi", a NUL unit and "x". The read stops at the NUL, giving "hi".
    store.setBinary(kHkeyCurrentUser, "SOFTWARE\\VyGame\\ZuInstaller", "Raw", {'h', 0, 'i', 0, 0, 0, 'x', 0});
    EXPECT_EQ(ReadInstallerRegValue(L"Raw"), L"hi");
}

// ReadRegString returns the given default for a missing value, and a value stored under HKCU is
// not seen under HKLM.
TEST(UtilRegistryTest, StringAndDwordReadsWithDefaults) {
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MistharborTales";
    EXPECT_EQ(ReadRegString(kHkeyCurrentUser, key, L"DisplayVersion", L"none"), L"none");
    ASSERT_TRUE(WriteRegString(kHkeyCurrentUser, key, L"DisplayVersion", L"1.2.1"));
    EXPECT_EQ(ReadRegString(kHkeyCurrentUser, key, L"DisplayVersion", L"none"), L"1.2.1");
    EXPECT_EQ(ReadRegString(kHkeyLocalMachine, key, L"DisplayVersion", L"none"), L"none");

    // 1023 units plus the terminating NUL (1024 units, 2048 bytes) still read back. The 1024-unit
    // write succeeds, but that value reads as the default.
    const std::wstring fits(1023, L'z');
    ASSERT_TRUE(WriteRegString(kHkeyCurrentUser, key, L"Big", fits));
    EXPECT_EQ(ReadRegString(kHkeyCurrentUser, key, L"Big", L"d"), fits);
    ASSERT_TRUE(WriteRegString(kHkeyCurrentUser, key, L"Big", fits + L"z"));
    EXPECT_EQ(ReadRegString(kHkeyCurrentUser, key, L"Big", L"d"), L"d");

    const zu::platform::Registry store = zu::platform::Registry::fromEnvironment();
    store.setDword(kHkeyCurrentUser, "SOFTWARE\\T", "Number", 0xA1B2C3D4);
    store.setBinary(kHkeyCurrentUser, "SOFTWARE\\T", "FourBytes", {1, 2, 3, 4});
    store.setString(kHkeyCurrentUser, "SOFTWARE\\T", "Text", "abcd");
    EXPECT_EQ(ReadRegDword(kHkeyCurrentUser, L"SOFTWARE\\T", L"Number", 9), 0xA1B2C3D4u);
    // Only a real DWORD value is taken. Four binary bytes or a string fall back to the default 9,
    // just like a missing value.
    EXPECT_EQ(ReadRegDword(kHkeyCurrentUser, L"SOFTWARE\\T", L"FourBytes", 9), 9u);
    EXPECT_EQ(ReadRegDword(kHkeyCurrentUser, L"SOFTWARE\\T", L"Text", 9), 9u);
    EXPECT_EQ(ReadRegDword(kHkeyCurrentUser, L"SOFTWARE\\T", L"Missing", 9), 9u);
}

// Each shortcut is saved and read back. ".lnk" is appended unless the name already ends in
// lower-case ".lnk", so b.LNK becomes b.LNK.lnk. An empty working folder becomes the target's
// folder, and a target with no folder leaves it empty.
TEST(UtilShellTest, ShortcutNamesAndWorkingFolders) {
    const fs::path dir = Sandbox() / "links";
    fs::create_directories(dir);
    const struct {
        std::wstring link;
        std::wstring working;
        std::wstring target;
        const char* savedAs;
        const char* expectedWorking;
    } cases[] = {
        {L"a.lnk", L"", L"C:\\A\\B\\Launcher.exe", "a.lnk", "C:\\A\\B"},
        {L"b.LNK", L"", L"/opt/game/Launcher/Launcher.exe", "b.LNK.lnk", "/opt/game/Launcher"},
        {L"\u96fe\u6e2f", L"/w", L"Launcher.exe", "\xe9\x9b\xbe\xe6\xb8\xaf.lnk", "/w"},
        {L"d", L"", L"Launcher.exe", "d.lnk", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(CreateShortcutImpl(c.target, Wide(dir) + L"/" + c.link, c.working, L"", L"", 0))
            << WideToUtf8(c.link);
        const auto saved = zu::platform::readShortcut((dir / c.savedAs).string());
        ASSERT_TRUE(saved.has_value()) << c.savedAs;
        EXPECT_EQ(saved->target, WideToUtf8(c.target));
        EXPECT_EQ(saved->workingDirectory, c.expectedWorking);
        EXPECT_EQ(saved->iconPath, "");
    }
    // A missing parent folder is not created, so the shortcut cannot be saved.
    EXPECT_FALSE(CreateShortcutImpl(L"/t", Wide(dir / "missing" / "x"), L"", L"", L"", 0));
}

TEST(UtilShellTest, UuidsAreFreshLowerCaseAndKeptOnce) {
    // Version-4 form in lower-case hex: the third group starts with 4, and the fourth with 8, 9, a
    // or b.
    const std::wregex form(L"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::wstring> seen;
    for (int i = 0; i < 50; ++i) {
        const std::wstring id = NewUuidString();
        EXPECT_TRUE(std::regex_match(id, form)) << WideToUtf8(id);
        seen.insert(id);
    }
    // Fifty calls must give fifty distinct ids.
    EXPECT_EQ(seen.size(), 50u);

    const std::wstring first = GetOrCreateInstallerUuid(L"UniqueUuid");
    EXPECT_TRUE(std::regex_match(first, form));
    // The first call stores a new id under the given installer value. Later calls return that
    // stored id instead of making another.
    EXPECT_EQ(GetOrCreateInstallerUuid(L"UniqueUuid"), first);
    EXPECT_EQ(ReadInstallerRegValue(L"UniqueUuid"), first);
}

TEST(UtilTextTest, ConversionsReplaceTrimAndLower) {
    EXPECT_EQ(Utf8ToWide("\xe9\x9b\xbe\xe6\xb8\xaf"), L"\u96fe\u6e2f");
    EXPECT_EQ(WideToUtf8(L"\u96fe\u6e2f"), "\xe9\x9b\xbe\xe6\xb8\xaf");
    // An invalid UTF-8 byte becomes U+FFFD instead of failing the whole conversion.
    EXPECT_EQ(Utf8ToWide("a\xff"), L"a\ufffd");
    EXPECT_EQ(Utf8ToWide(""), L"");

    EXPECT_EQ(ReplaceAll(std::wstring(L"a\\b\\c"), L"\\", L"/"), L"a/b/c");
    // Replacement text is not searched again, so each of the three "a" becomes "aa" once, giving
    // six.
    EXPECT_EQ(ReplaceAll(std::wstring(L"aaa"), L"a", L"aa"), L"aaaaaa");
    EXPECT_EQ(ReplaceAll(std::string("x--y"), "-", ""), "xy");

    EXPECT_EQ(TrimWhitespace(L" \tABC\r\n"), L"ABC");
    EXPECT_EQ(TrimWhitespace(L" \t\r\n"), L"");
    // Only ASCII white space is trimmed; the no-break space U+00A0 stays.
    EXPECT_EQ(TrimWhitespace(L"\u00a0A\u00a0"), L"\u00a0A\u00a0");
    EXPECT_EQ(ToLower(L"Launcher.EXE"), L"launcher.exe");
}

// Inflates one gzip member with zlib, failing the calling test unless the stream ends cleanly and
// all input is consumed.
std::string gunzip(const std::string& data) {
    z_stream s{};
    // Window bits 31 are 15 plus 16, which makes zlib expect a gzip header and trailer rather than
    // a zlib wrapper.
    EXPECT_EQ(inflateInit2(&s, 31), Z_OK);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[4096];
    int rc;
    do {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - s.avail_out);
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(s.avail_in, 0u);  // one member, nothing after it
    inflateEnd(&s);
    return out;
}

// Empty, short and large inputs must each come back as one gzip member that inflates to exactly
// the input.
TEST(UtilTextTest, GzipMembersRoundTrip) {
    std::string big;
    // 200000 numbers of up to seven digits give an input large enough for gunzip's buffer to
    // refill many times.
    for (int i = 0; i < 200000; ++i)
        big += std::to_string(i * 7919 % 1000003);
    for (const std::string& input :
         {std::string(), std::string(R"({"channelId":"8","cochannelId":"9"})"), big}) {
        // out starts with other text, so a matching round trip also shows that GzipCompress
        // replaces out rather than appending to it.
        std::string out = "old content";
        ASSERT_TRUE(GzipCompress(input.data(), input.size(), out));
        // 18 bytes is the gzip minimum: a 10-byte header and an 8-byte trailer. The first two
        // bytes must be the gzip magic 0x1f 0x8b.
        ASSERT_GE(out.size(), 18u);
        EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(out[1]), 0x8b);
        EXPECT_EQ(gunzip(out), input);
    }
}

}  // namespace
}  // namespace zu::util
