#include "uninstaller/install_root_guard.h"

#include "zu/testing/files.h"
#include "zu/testing/qt_paths.h"
#include "zu/testing/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zu {
namespace {
namespace fs = std::filesystem;

class InstallRootGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox = testing::sandboxDir();
        home = sandbox / "home";
        install = sandbox / "games" / "Mistharbor Tales";
        testing::writeFile(install / "Launcher/uninstall.exe", "program");
    }

    // Facts of an uninstaller at `root`/Launcher/uninstall.exe registered for `registered`.
    InstallRootFacts facts(const fs::path& root, const fs::path& registered) const {
        return {zu::testing::qPath(root / "Launcher"),
                zu::testing::qPath(root / "Launcher/uninstall.exe"),
                zu::testing::qPath(registered),
                zu::testing::qPath(home),
                {zu::testing::qPath(home / "Desktop"), zu::testing::qPath(sandbox / "Program Files")}};
    }

    fs::path sandbox, home, install;
};

TEST_F(InstallRootGuardTest, RegisteredInstallationIsAllowedByItsRealPath) {
    const InstallRootCheck check = checkInstallRoot(facts(install, install));
    EXPECT_TRUE(check.allowed()) << check.refusal.toStdString();
    EXPECT_EQ(check.root, zu::testing::qPath(install));

    // Reached through a link: the root is the real folder, which the entry names.
    fs::create_directory_symlink(install, sandbox / "shortcut");
    const InstallRootCheck linked = checkInstallRoot(facts(sandbox / "shortcut", install));
    EXPECT_TRUE(linked.allowed()) << linked.refusal.toStdString();
    EXPECT_EQ(linked.root, zu::testing::qPath(install));
}

TEST_F(InstallRootGuardTest, RefusesRootsThatAreNotPlainlyThisInstallation) {
    testing::writeFile(home / "Launcher/uninstall.exe", "program");
    testing::writeFile(home / "Desktop/Launcher/uninstall.exe", "program");
    testing::writeFile(sandbox / "Launcher/uninstall.exe", "program");
    testing::writeFile(install / "Bin/uninstall.exe", "program");
    testing::writeFile(sandbox / "other/Launcher/uninstall.exe", "program");
    struct Case {
        const char* what;
        InstallRootFacts facts;
    };
    InstallRootFacts notThisProgram = facts(install, install);
    notThisProgram.programFile = zu::testing::qPath(sandbox / "other/Launcher/uninstall.exe");
    InstallRootFacts notLauncher = facts(install, install);
    notLauncher.programDir = zu::testing::qPath(install / "Bin");
    notLauncher.programFile = zu::testing::qPath(install / "Bin/uninstall.exe");
    InstallRootFacts fileSystemRoot = facts(install, install);
    fileSystemRoot.programDir = "/tmp";
    const Case cases[] = {
        {"a file-system root", fileSystemRoot},
        {"the home folder", facts(home, home)},
        {"a folder above home", facts(sandbox, sandbox)},
        {"a standard folder", facts(home / "Desktop", home / "Desktop")},
        {"not the registered folder", facts(install, sandbox / "other")},
        {"no registered folder", facts(install, "")},
        {"a registered folder that does not exist", facts(install, sandbox / "gone")},
        {"a folder without Launcher/", notLauncher},
        {"a program elsewhere", notThisProgram},
        {"a missing program folder", facts(sandbox / "missing", sandbox / "missing")},
    };
    for (const Case& c : cases) {
        const InstallRootCheck check = checkInstallRoot(c.facts);
        EXPECT_FALSE(check.allowed()) << c.what;
        EXPECT_FALSE(check.refusal.isEmpty()) << c.what;
    }
    EXPECT_EQ(checkInstallRoot(fileSystemRoot).root, "/");
}

TEST(InstallDirTest, UninstallCommandNamesTheInstallFolder) {
    struct Case {
        const char* command;
        const char* folder;
    };
    const Case cases[] = {
        {"D:\\Games\\X\\Launcher\\uninstall.exe", "D:/Games/X"},
        {"D:/Games/X/Launcher/uninstall.exe", "D:/Games/X"},
        {"\"D:\\Games\\X Y\\Launcher\\uninstall.exe\"", "D:/Games/X Y"},
        {"\"/home/u/Games/X/Launcher/uninstall.exe\"", "/home/u/Games/X"},
        {"D:\\Games\\X\\LAUNCHER\\UNINSTALL.EXE", "D:/Games/X/LAUNCHER/UNINSTALL.EXE"},
        {"/Launcher/uninstall.exe", "/Launcher/uninstall.exe"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractInstallDir(QString::fromUtf8(c.command)), QString::fromUtf8(c.folder)) << c.command;
}

TEST(InstallDirTest, StandardFoldersIncludeHomeDataAndShellFolders) {
    const QStringList folders = standardProtectedFolders("/h");
    EXPECT_TRUE(folders.contains("/h/AppData/LocalLow"));
    EXPECT_TRUE(folders.contains(QString::fromLocal8Bit(qgetenv("HOME"))));
    EXPECT_TRUE(folders.contains(QString::fromLocal8Bit(qgetenv("TMPDIR"))) ||
                folders.contains(QString::fromLocal8Bit(qgetenv("TMPDIR")) + "/"));
    EXPECT_FALSE(folders.contains(QString()));
}

}  // namespace
}  // namespace zu
