/*
 * Tests the uninstaller's install-root guard against real folders laid out in the test sandbox.
 * The fixture writes an installation with Launcher/uninstall.exe, and facts() builds the guard's
 * inputs for any root and registered folder, with a fixed home and two protected folders. The
 * tests cover allowed roots (direct, through a symlink, a backslash name, below home), each kind
 * of refusal matched by part of its text, the removal marker's narrow exception, a FIFO in the
 * marker's place, and the pure helpers extractInstallDir and standardProtectedFolders.
 */
#include "uninstaller/install_root_guard.h"

#include "zu/testing/deadline.h"
#include "zu/testing/files.h"
#include "zu/testing/qt_paths.h"
#include "zu/testing/sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>

namespace zu {
namespace {
namespace fs = std::filesystem;

class InstallRootGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox = testing::sandboxDir();
        home = sandbox / "home";
        install = sandbox / "games" / "Mistharbor Tales";
        // checkInstallRoot canonicalises both the program folder and the program file, so both
        // must exist on disk.
        testing::writeFile(install / "Launcher/uninstall.exe", "program");
    }

    // Facts of an uninstaller at `root`/Launcher/uninstall.exe registered for `registered`.
    InstallRootFacts facts(const fs::path& root, const fs::path& registered) const {
        // The protected folders need not exist, because the guard resolves them only as far as
        // they exist.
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

    // A name with a backslash, which the installer writes as '/': known by that written form.
    const fs::path slashed = sandbox / "games" / "back\\slash";
    testing::writeFile(slashed / "Launcher/uninstall.exe", "program");
    const InstallRootCheck written = checkInstallRoot(facts(slashed, sandbox / "games/back/slash"));
    EXPECT_TRUE(written.allowed()) << written.refusal.toStdString();

    // Below the home folder.
    const fs::path inHome = home / "Games/X";
    testing::writeFile(inHome / "Launcher/uninstall.exe", "program");
    const InstallRootCheck below = checkInstallRoot(facts(inHome, inHome));
    EXPECT_TRUE(below.allowed()) << below.refusal.toStdString();
}

TEST_F(InstallRootGuardTest, RefusesRootsThatAreNotPlainlyThisInstallation) {
    // These layouts give each refused case an existing Launcher/uninstall.exe, so only the guard
    // under test can refuse it.
    testing::writeFile(home / "Launcher/uninstall.exe", "program");
    testing::writeFile(home / "Desktop/Launcher/uninstall.exe", "program");
    testing::writeFile(sandbox / "Launcher/uninstall.exe", "program");
    testing::writeFile(install / "Bin/uninstall.exe", "program");
    testing::writeFile(sandbox / "other/Launcher/uninstall.exe", "program");
    struct Case {
        const char* what;
        InstallRootFacts facts;
        const char* refusal;  // a part of the refusal it gets
    };
    InstallRootFacts notThisProgram = facts(install, install);
    notThisProgram.programFile = zu::testing::qPath(sandbox / "other/Launcher/uninstall.exe");
    InstallRootFacts notLauncher = facts(install, install);
    notLauncher.programDir = zu::testing::qPath(install / "Bin");
    notLauncher.programFile = zu::testing::qPath(install / "Bin/uninstall.exe");
    InstallRootFacts fileSystemRoot = facts(install, install);
    // "/tmp" has "/" as its parent, which is a file-system root. The root is still set before the
    // refusal, as the final check shows.
    fileSystemRoot.programDir = "/tmp";
    testing::writeFile(sandbox / "games/back\\slash/Launcher/uninstall.exe", "program");
    // Now the entry names an existing folder that is not the root. The written form no longer
    // counts, so the backslash case below is refused.
    fs::create_directories(sandbox / "games/back/slash");
    // With the protected list cleared, the sandbox root is still refused, because it holds home
    // and the home check runs before the protected folders.
    InstallRootFacts aboveHomeUnprotected = facts(sandbox, sandbox);
    aboveHomeUnprotected.protectedFolders.clear();
    // The "Launcher/" refusals come from a program folder not named Launcher, or a program file
    // outside it. A missing program folder cannot be canonicalised. "gone" does not resolve, and
    // the root's text has no backslash, so its written form cannot match either.
    const Case cases[] = {
        {"a file-system root", fileSystemRoot, "file-system root"},
        {"the home folder", facts(home, home), "home folder"},
        {"a folder above home", facts(sandbox, sandbox), "home folder"},
        {"a folder above home, no protected folders", aboveHomeUnprotected, "home folder"},
        {"a standard folder", facts(home / "Desktop", home / "Desktop"), "standard folder"},
        {"not the registered folder", facts(install, sandbox / "other"), "registered install folder"},
        {"no registered folder", facts(install, ""), "registered install folder"},
        {"a registered folder that does not exist", facts(install, sandbox / "gone"),
         "registered install folder"},
        {"a written form that names another folder",
         facts(sandbox / "games/back\\slash", sandbox / "games/back/slash"), "registered install folder"},
        {"a folder without Launcher/", notLauncher, "Launcher/"},
        {"a program elsewhere", notThisProgram, "Launcher/"},
        {"a missing program folder", facts(sandbox / "missing", sandbox / "missing"), "cannot be resolved"},
    };
    for (const Case& c : cases) {
        const InstallRootCheck check = checkInstallRoot(c.facts);
        EXPECT_FALSE(check.allowed()) << c.what;
        EXPECT_TRUE(check.refusal.contains(QLatin1String(c.refusal)))
            << c.what << ": " << check.refusal.toStdString();
    }
    EXPECT_EQ(checkInstallRoot(fileSystemRoot).root, "/");
}

// Once a removal took the uninstall entry, only the removal marker it wrote lets a run finish the
// folder: a plain file of this user that names exactly this folder. Everything else is refused
// as an unregistered folder; a marker never lifts the other guards.
TEST_F(InstallRootGuardTest, RemovalMarkerAllowsOnlyTheFolderItNames) {
    const fs::path marker = install / "Launcher/.uninstall_pending";
    const fs::path elsewhere = sandbox / "elsewhere";
    testing::writeFile(elsewhere / "Launcher/uninstall.exe", "program");
    // The marker holds the root's path. With no entry registered, only the marker lets the root
    // through, and leftoversOnly is set. With the entry registered the marker is never read, so
    // leftoversOnly stays false.
    ASSERT_TRUE(writeRemovalMarker(zu::testing::qPath(install)));
    const InstallRootCheck finished = checkInstallRoot(facts(install, ""));
    EXPECT_TRUE(finished.allowed()) << finished.refusal.toStdString();
    EXPECT_TRUE(finished.leftoversOnly);
    const InstallRootCheck registered = checkInstallRoot(facts(install, install));
    EXPECT_TRUE(registered.allowed() && !registered.leftoversOnly);

    // Each case plants something at elsewhere's marker path and then checks elsewhere with no
    // entry registered. Every case must be refused as unregistered.
    const fs::path planted = elsewhere / "Launcher/.uninstall_pending";
    struct Case {
        const char* what;
        std::function<bool()> plant;  // false: it cannot be laid out here
    };
    const Case cases[] = {
        {"a copy of the folder with its marker", [&] { return fs::copy_file(marker, planted); }},
        {"a marker naming another folder",
         [&] {
             testing::writeFile(planted, install.string());
             return true;
         }},
        {"a marker that is a link",
         [&] {
             fs::create_symlink(marker, planted);
             return true;
         }},
        // Only root can give a file away.
        {"a marker of another user",
         [&] {
             testing::writeFile(planted, elsewhere.string());
             // chown to another user succeeds only with privilege. Otherwise plant returns false
             // and the case is skipped.
             return ::chown(planted.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;
         }},
        {"an empty marker",
         [&] {
             testing::writeFile(planted, "");
             return true;
         }},
    };
    for (const Case& c : cases) {
        // Clears the previous case's plant. For the link case, fs::remove deletes the link, not
        // the real marker it points to.
        fs::remove(planted);
        if (!c.plant())
            continue;
        const InstallRootCheck check = checkInstallRoot(facts(elsewhere, ""));
        EXPECT_FALSE(check.allowed()) << c.what;
        EXPECT_TRUE(check.refusal.contains("registered install folder")) << c.what;
    }

    // The home folder with a marker naming it stays refused.
    testing::writeFile(home / "Launcher/uninstall.exe", "program");
    // A marker naming home does not help, because the home check refuses before the marker is
    // consulted.
    ASSERT_TRUE(writeRemovalMarker(zu::testing::qPath(home)));
    EXPECT_FALSE(checkInstallRoot(facts(home, "")).allowed());
}

// A FIFO in the marker's place is no marker, and looking at it does not wait for a writer.
TEST_F(InstallRootGuardTest, FifoAsTheMarkerIsRefusedWithoutWaiting) {
    const fs::path marker = install / "Launcher/.uninstall_pending";
    ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
    // Runs the check on another thread so that a blocking open of the FIFO cannot hang the whole
    // test.
    auto check = std::async(std::launch::async, [&] { return checkInstallRoot(facts(install, "")); });
    if (check.wait_for(testing::kLongWait) != std::future_status::ready) {
        // A writer lets the waiting reader go, so the case can end.
        const int writer = ::open(marker.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        ADD_FAILURE() << "the check waited on the FIFO";
    }
    const InstallRootCheck result = check.get();
    EXPECT_FALSE(result.allowed());
    EXPECT_TRUE(result.refusal.contains("registered install folder")) << result.refusal.toStdString();
}

TEST(InstallDirTest, UninstallCommandNamesTheInstallFolder) {
    struct Case {
        const char* command;
        const char* folder;
    };
    // The suffix is matched case-sensitively, so an upper-case command keeps it. A command that is
    // only the suffix is kept whole, because the text must be longer than the suffix. Empty input
    // stays empty.
    const Case cases[] = {
        {"D:\\Games\\X\\Launcher\\uninstall.exe", "D:/Games/X"},
        {"D:/Games/X/Launcher/uninstall.exe", "D:/Games/X"},
        {"\"D:\\Games\\X Y\\Launcher\\uninstall.exe\"", "D:/Games/X Y"},
        {"\"/home/u/Games/X/Launcher/uninstall.exe\"", "/home/u/Games/X"},
        // Folder names here may hold quotes: only the outer ones go.
        {"\"/home/u/say \"hi\"/Launcher/uninstall.exe\"", "/home/u/say \"hi\""},
        {"\"/home/u/\"/Launcher/uninstall.exe\"", "/home/u/\""},
        {"D:\\Games\\X\\LAUNCHER\\UNINSTALL.EXE", "D:/Games/X/LAUNCHER/UNINSTALL.EXE"},
        {"/Launcher/uninstall.exe", "/Launcher/uninstall.exe"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractInstallDir(QString::fromUtf8(c.command)), QString::fromUtf8(c.folder)) << c.command;
}

TEST(InstallDirTest, StandardFoldersIncludeHomeDataAndShellFolders) {
    // "/h" gives the AppData subfolders. HOME and TMPDIR are expected from the standard locations,
    // with TMPDIR accepted with or without a trailing '/'. Empty entries from missing locations
    // are removed.
    const QStringList folders = standardProtectedFolders("/h");
    EXPECT_TRUE(folders.contains("/h/AppData/LocalLow"));
    EXPECT_TRUE(folders.contains(QString::fromLocal8Bit(qgetenv("HOME"))));
    EXPECT_TRUE(folders.contains(QString::fromLocal8Bit(qgetenv("TMPDIR"))) ||
                folders.contains(QString::fromLocal8Bit(qgetenv("TMPDIR")) + "/"));
    EXPECT_FALSE(folders.contains(QString()));
}

}  // namespace
}  // namespace zu
