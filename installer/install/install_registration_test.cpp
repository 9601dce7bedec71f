/*
 * Checks the uninstall entry against the store Registry::fromEnvironment gives: its values,
 * ReadInstalledInfo and DefaultInstallPath. It also checks the folder recovered from uninstall
 * commands, the default folder chosen from environment variables and the four shortcuts
 * CreateShortcuts makes. Each fixture test loads the app config first, since the key name, display
 * name and version all come from it. Everything is written under Sandbox(), and environment
 * variables point the shell folders there.
 */
#include "installer/install/install_registration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "installer/core/app_config.h"
#include "installer/core/util.h"
#include "installer/testing/test_support.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "zu/testing/files.h"

namespace zu::installer {
namespace {

namespace fs = std::filesystem;
using zu::installer::testing::LogText;
using zu::installer::testing::Sandbox;
using zu::installer::testing::Wide;
using zu::util::Utf8ToWide;

// The uninstall key spelt out in full, as UninstallKeyPath must build it from the config's English
// app name.
const char kKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MistharborTales";

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zu::AppConfig::instance().loadConfig()); }
    // Reads one value back as UTF-8. "<missing>" makes an absent value fail the comparison
    // visibly.
    std::string value(const char* name) {
        return zu::platform::Registry::fromEnvironment()
            .readString(zu::platform::RegistryHive::CurrentUser, kKey, name)
            .value_or("<missing>");
    }
};

TEST_F(RegistrationTest, UninstallEntryValues) {
    const fs::path folder = Sandbox() / "Games" / "Mistharbor Tales";
    fs::create_directories(folder / "Launcher");
    fs::copy_file(ZU_ELF_FIXTURE_LIB, folder / "Launcher" / "Launcher.exe");
    // Either separator in, this system's separator out.
    WriteUninstallEntry(Utf8ToWide(Sandbox().string() + "\\Games/Mistharbor Tales"));
    EXPECT_EQ(value("DisplayIcon"), (folder / "Launcher" / "Launcher.exe").string());
    // The display name is the config's app name, compared as UTF-8 bytes.
    EXPECT_EQ(value("DisplayName"), "\xe9\x9b\xbe\xe6\xb8\xaf\xe4\xbc\xa0\xe8\xaf\xb4");
    EXPECT_EQ(value("DisplayVersion"), "1.2.1");
    EXPECT_EQ(value("Publisher"), "Copyright (C) Morvel Network");  // the launcher's own
    EXPECT_EQ(value("UninstallString"), "\"" + (folder / "Launcher" / "uninstall.exe").string() + "\"");
    const auto names =
        zu::platform::Registry::fromEnvironment().values(zu::platform::RegistryHive::CurrentUser, kKey);
    ASSERT_TRUE(names.has_value());
    // Exactly five values, so the write adds nothing else under the key.
    EXPECT_EQ(names->size(), 5u);

    const InstalledInfo info = ReadInstalledInfo();
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.version, L"1.2.1");
    EXPECT_EQ(info.installDir, Wide(folder));
    // With an installed copy found, the proposed folder is that copy's folder.
    EXPECT_EQ(DefaultInstallPath(), Wide(folder));

    // A launcher without a version resource gives the fallback publisher.
    zu::testing::writeFile(folder / "Launcher" / "Launcher.exe", "not a program");
    WriteUninstallEntry(Wide(folder));
    EXPECT_EQ(value("Publisher"), "Morvel Network");

    // The launcher gone: not installed, and the default comes from the program-files rules.
    fs::remove(folder / "Launcher" / "Launcher.exe");
    // The entry is still there, but DisplayIcon names a missing file, so nothing counts as
    // installed and installDir stays empty.
    EXPECT_FALSE(ReadInstalledInfo().found);
    EXPECT_EQ(ReadInstalledInfo().installDir, L"");
}

// The launcher exists and the command is valid, yet a missing DisplayVersion alone makes
// ReadInstalledInfo find nothing.
TEST_F(RegistrationTest, EntryWithoutVersionIsNotAnInstallation) {
    const fs::path folder = Sandbox() / "G";
    zu::testing::writeFile(folder / "Launcher" / "Launcher.exe", "x");
    WriteUninstallEntry(Wide(folder));
    zu::platform::Registry::fromEnvironment().deleteValue(zu::platform::RegistryHive::CurrentUser, kKey,
                                                          "DisplayVersion");
    EXPECT_FALSE(ReadInstalledInfo().found);
}

// Covers quoted and unquoted commands and either separator. A suffix in another case is kept
// whole, and so is a command that is only the suffix, since the folder before it would be empty.
// The empty command gives "".
TEST(InstallDirTest, FromUninstallCommands) {
    const struct {
        const wchar_t* command;
        const wchar_t* folder;
    } cases[] = {
        {L"D:\\Games\\X\\Launcher\\uninstall.exe", L"D:/Games/X"},
        {L"\"D:\\Games\\X Y\\Launcher\\uninstall.exe\"", L"D:/Games/X Y"},
        {L"/home/u/Games/X/Launcher/uninstall.exe", L"/home/u/Games/X"},
        {L"\"/home/u/Games/X/Launcher/uninstall.exe\"", L"/home/u/Games/X"},
        {L"D:\\Games\\X\\LAUNCHER\\UNINSTALL.EXE", L"D:/Games/X/LAUNCHER/UNINSTALL.EXE"},
        {L"/Launcher/uninstall.exe", L"/Launcher/uninstall.exe"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractInstallDir(c.command), c.folder) << zu::util::WideToUtf8(c.command);
}

TEST_F(RegistrationTest, DefaultFolderRules) {
    ::setenv("ProgramW6432", "C:\\Program Files", 1);
    // ProgramW6432 given with a backslash yields forward slashes with the English app name
    // appended.
    EXPECT_EQ(DefaultInstallPath(), L"C:/Program Files/MistharborTales");
    ::unsetenv("ProgramW6432");
    const fs::path programFiles = Sandbox() / "PF";
    ::setenv("ZU_PROGRAM_FILES_DIR", programFiles.c_str(), 1);
    // With ProgramW6432 unset, the shell's program-files folder is used, and ZU_PROGRAM_FILES_DIR
    // supplies it here.
    EXPECT_EQ(DefaultInstallPath(), Wide(programFiles / "MistharborTales"));
    ::unsetenv("ZU_PROGRAM_FILES_DIR");
}

TEST_F(RegistrationTest, FourShortcuts) {
    // Neither folder exists yet, so CreateShortcuts must create the desktop folder and the menu
    // folder itself.
    const fs::path desktop = Sandbox() / "Desktop";
    const fs::path programs = Sandbox() / "Programs";
    ::setenv("ZU_DESKTOP_DIR", desktop.c_str(), 1);
    ::setenv("ZU_PROGRAMS_DIR", programs.c_str(), 1);
    const fs::path folder = Sandbox() / "Game";
    fs::create_directories(folder);
    CreateShortcuts(Wide(folder));

    // The app name as UTF-8, used in three of the four link names.
    const std::string name = "\xe9\x9b\xbe\xe6\xb8\xaf\xe4\xbc\xa0\xe8\xaf\xb4";
    const std::string launcher = (folder / "Launcher" / "Launcher.exe").string();
    const std::string uninstaller = (folder / "Launcher" / "uninstall.exe").string();
    const struct {
        fs::path link;
        std::string target;
    } expected[] = {
        {folder / (name + ".lnk"), launcher},
        {desktop / (name + ".lnk"), launcher},
        {programs / name / (name + ".lnk"), launcher},
        {programs / name / "\xe5\x8d\xb8\xe8\xbd\xbd.lnk", uninstaller},
    };
    // Every link, the uninstaller's included, must start in the launcher's folder, with no
    // arguments and no icon path.
    for (const auto& e : expected) {
        const auto link = zu::platform::readShortcut(e.link.string());
        ASSERT_TRUE(link.has_value()) << e.link;
        EXPECT_EQ(link->target, e.target);
        EXPECT_EQ(link->workingDirectory, (folder / "Launcher").string());
        EXPECT_EQ(link->arguments, "");
        EXPECT_EQ(link->iconPath, "");
    }
    ::unsetenv("ZU_DESKTOP_DIR");
    ::unsetenv("ZU_PROGRAMS_DIR");
}

}  // namespace
}  // namespace zu::installer
