#include "uninstaller/self_remover.h"

#include "platform/process.h"
#include "uninstaller/testing/child_program.h"
#include "zu/testing/deadline.h"
#include "zu/testing/files.h"
#include "zu/testing/mount_namespace.h"
#include "zu/testing/qt_paths.h"
#include "zu/testing/sandbox.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zu {
namespace {
namespace fs = std::filesystem;

TEST(SelfRemoverTest, BatchTextIsOneLineThatRemovesTheFolderAndItself) {
    EXPECT_EQ(
        SelfRemover::batchText("D:/Games/MistharborTales"),
        "@echo off && timeout /t 2 /nobreak > nul &&  rd /S /Q \"D:\\Games\\MistharborTales\" && del %0");
    // A '%' in a folder name must not expand to a variable such as the user's profile.
    EXPECT_EQ(
        SelfRemover::batchText("D:/Games/%USERPROFILE%"),
        "@echo off && timeout /t 2 /nobreak > nul &&  rd /S /Q \"D:\\Games\\%%USERPROFILE%%\" && del %0");
}

// Writes the clean-up script for `root` with its program and marker in `root`/Launcher, as the
// uninstaller leaves them, for process `pid`; returns the script's path.
fs::path writeScript(const fs::path& root, qint64 pid) {
    const fs::path script = root.parent_path() / "temp.sh";
    const QStringList files = {zu::testing::qPath(root / "Launcher/uninstall.exe"),
                               zu::testing::qPath(root / "Launcher/.uninstall_pending")};
    EXPECT_TRUE(SelfRemover::writeNewFile(
        zu::testing::qPath(script),
        SelfRemover::shellScriptText(zu::testing::qPath(root), files, pid).toUtf8()));
    return script;
}

// Runs `script` with the shell to its end.
void runScript(const fs::path& script) {
    auto shell = platform::ChildProcess::start(testing::childProgram("/bin/sh", {script.string()}));
    ASSERT_TRUE(shell);
    ASSERT_TRUE(shell->waitForExit(testing::kLongWait));
    EXPECT_EQ(shell->exitCode(), 0);
}

// The script, run by the shell, waits while the uninstaller runs, then removes the program, its
// marker and the emptied folders, whatever characters the names hold, and then itself.
TEST(SelfRemoverTest, ShellScriptWaitsThenRemovesTheProgramItsFoldersAndItself) {
    struct Case {
        const char* what;
        bool uninstallerRuns;  // the uninstaller still runs when the script starts
    };
    for (const Case& c :
         {Case{"the uninstaller has ended", false}, Case{"the uninstaller still runs", true}}) {
        SCOPED_TRACE(c.what);
        const fs::path base =
            fs::path(testing::sandboxDir()) / (c.uninstallerRuns ? "running" : "ended") / "games";
        const fs::path target = base / "it's $(touch pwned) `x` \"雾港\" %1 ; rm -rf ..";
        testing::writeFile(target / "Launcher/uninstall.exe", "program");
        testing::writeFile(target / "Launcher/.uninstall_pending", target.string());
        testing::writeFile(base / "sibling/keep.txt", "keep");

        auto uninstaller = platform::ChildProcess::start(
            c.uninstallerRuns ? testing::childProgram(ZU_TEST_CHILD, {"sleep", "60000"})
                              : testing::childProgram("/bin/true"));
        ASSERT_TRUE(uninstaller);
        if (!c.uninstallerRuns) {
            ASSERT_TRUE(uninstaller->waitForExit(platform::ChildProcess::kInfinite));
        }
        const fs::path script = writeScript(target, uninstaller->pid());
        auto shell =
            platform::ChildProcess::start(testing::childProgram("/bin/sh", {script.string()}, base.string()));
        ASSERT_TRUE(shell);
        if (c.uninstallerRuns) {
            EXPECT_FALSE(shell->waitForExit(std::chrono::milliseconds(500)));
            EXPECT_TRUE(fs::exists(target / "Launcher/uninstall.exe"))
                << "removed while the uninstaller runs";
            ASSERT_TRUE(uninstaller->kill());
            ASSERT_TRUE(uninstaller->waitForExit(testing::kLongWait));
        }
        ASSERT_TRUE(shell->waitForExit(testing::kLongWait));
        EXPECT_EQ(shell->exitCode(), 0);

        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(script));
        EXPECT_EQ(testing::readFile(base / "sibling/keep.txt"), "keep");
        EXPECT_FALSE(fs::exists(base / "pwned"));
        EXPECT_TRUE(fs::exists(base));
    }
}

// The script removes the files it names and empty folders, nothing else: whatever else is in
// the folder by then stays with the folders that hold it, a mount point of the same file system
// included, and a link in the launcher folder's place leads no removal out of the installation.
TEST(SelfRemoverTest, ShellScriptRemovesNothingButTheFilesItNames) {
    struct Case {
        const char* what;
        // Lays out the installation's changes; returns what must stay (besides `root`).
        std::function<std::vector<fs::path>(const fs::path& root, const fs::path& outside)> plant;
        bool bindOutsideAt = false;  // `outside` bound at root/.shots while the script runs
    };
    const Case cases[] = {
        {"a file the uninstaller could not remove",
         [](const fs::path& root, const fs::path&) {
             testing::writeFile(root / "Client/.keep", "held");
             return std::vector<fs::path>{root / "Client/.keep"};
         }},
        {"a folder at the program's name",
         [](const fs::path& root, const fs::path&) {
             fs::remove(root / "Launcher/uninstall.exe");
             testing::writeFile(root / "Launcher/uninstall.exe/data", "x");
             return std::vector<fs::path>{root / "Launcher/uninstall.exe/data"};
         }},
        {"a link in the launcher folder's place",
         [](const fs::path& root, const fs::path& outside) {
             fs::remove_all(root / "Launcher");
             testing::writeFile(outside / "uninstall.exe", "another program");
             testing::writeFile(outside / ".uninstall_pending", "another marker");
             fs::create_directory_symlink(outside, root / "Launcher");
             return std::vector<fs::path>{outside / "uninstall.exe", outside / ".uninstall_pending"};
         }},
        {"a folder of the same file system bound inside",
         [](const fs::path& root, const fs::path& outside) {
             for (int i = 0; i < 60; ++i)
                 testing::writeFile(outside / ("shot" + std::to_string(i)), "picture");
             fs::create_directories(root / ".shots");
             return std::vector<fs::path>{outside / "shot0", outside / "shot59"};
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path base = fs::path(testing::sandboxDir()) / c.what;
        const fs::path root = base / "MistharborTales";
        const fs::path outside = base / "outside";
        testing::writeFile(root / "Launcher/uninstall.exe", "program");
        testing::writeFile(root / "Launcher/.uninstall_pending", root.string());
        const std::vector<fs::path> stays = c.plant(root, outside);
        const fs::path script = writeScript(root, 0);
        if (c.bindOutsideAt) {
            const std::string failure = testing::withMount(testing::MountKind::Bind, outside, root / ".shots",
                                                           [&] { runScript(script); });
            if (!failure.empty())
                GTEST_SKIP() << "mounting is not permitted here: " << failure;
            EXPECT_EQ(testing::entriesIn(outside), 60);
        } else {
            runScript(script);
        }
        EXPECT_TRUE(fs::exists(root));
        for (const fs::path& path : stays)
            EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_FALSE(fs::exists(script));
    }
}

TEST(SelfRemoverTest, ScriptFileIsCreatedAnewNeverThroughALink) {
    const fs::path dir = fs::path(testing::sandboxDir()) / "tmp";
    const fs::path victim = fs::path(testing::sandboxDir()) / "victim.txt";
    testing::writeFile(victim, "precious");
    fs::create_directories(dir);
    fs::create_symlink(victim, dir / "temp.sh");
    ASSERT_TRUE(SelfRemover::writeNewFile(zu::testing::qPath(dir / "temp.sh"), "new"));
    EXPECT_EQ(testing::readFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "temp.sh"));
    EXPECT_EQ(testing::readFile(dir / "temp.sh"), "new");

    // A folder that cannot hold the file: nothing written, nothing started.
    testing::writeFile(dir / "not-a-folder", "file");
    EXPECT_FALSE(SelfRemover::writeNewFile(zu::testing::qPath(dir / "not-a-folder/temp.sh"), "x"));
    EXPECT_FALSE(
        SelfRemover::start(zu::testing::qPath(dir / "target"), {}, zu::testing::qPath(dir / "not-a-folder")));
    EXPECT_FALSE(SelfRemover::start(QString(), {}, zu::testing::qPath(dir)));
    EXPECT_FALSE(fs::exists(dir / "not-a-folder/temp.sh"));
}

TEST(SelfRemoverTest, WriteCutShortLeavesNoScript) {
    const fs::path path = fs::path(testing::sandboxDir()) / "tmp/temp.sh";
    fs::create_directories(path.parent_path());
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = SelfRemover::writeNewFile(zu::testing::qPath(path), QByteArray(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace zu
