#include "uninstaller/self_remover.h"

#include "platform/process.h"
#include "uninstaller/testing/child_program.h"
#include "zu/testing/files.h"
#include "zu/testing/qt_paths.h"
#include "zu/testing/sandbox.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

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

// The script, run by the shell, waits while the uninstaller runs, then removes exactly the
// folder it names, whatever characters the name holds, and then itself; a link inside is
// removed, not followed.
TEST(SelfRemoverTest, ShellScriptWaitsThenRemovesExactlyItsTargetAndItself) {
    struct Case {
        const char* what;
        bool uninstallerRuns;  // the uninstaller still runs when the script starts
    };
    for (const Case& c :
         {Case{"the uninstaller has ended", false}, Case{"the uninstaller still runs", true}}) {
        SCOPED_TRACE(c.what);
        const fs::path base =
            fs::path(testing::sandboxDir()) / (c.uninstallerRuns ? "running" : "ended") / "games";
        const fs::path target = base / "it's $(touch pwned) `x` \"雾港\" ; rm -rf ..";
        const fs::path outside = base / "outside";
        testing::writeFile(target / "Launcher/uninstall.exe", "program");
        testing::writeFile(target / ".hidden", "hidden");
        testing::writeFile(outside / "keep.txt", "keep");
        fs::create_directory_symlink(outside, target / "link");
        testing::writeFile(base / "sibling/keep.txt", "keep");

        auto uninstaller = platform::ChildProcess::start(
            c.uninstallerRuns ? testing::childProgram(ZU_TEST_CHILD, {"sleep", "60000"})
                              : testing::childProgram("/bin/true"));
        ASSERT_TRUE(uninstaller);
        if (!c.uninstallerRuns) {
            ASSERT_TRUE(uninstaller->waitForExit(platform::ChildProcess::kInfinite));
        }
        const fs::path script = base.parent_path() / "temp.sh";
        ASSERT_TRUE(SelfRemover::writeNewFile(
            zu::testing::qPath(script),
            SelfRemover::shellScriptText(zu::testing::qPath(target), uninstaller->pid()).toUtf8()));
        auto shell =
            platform::ChildProcess::start(testing::childProgram("/bin/sh", {script.string()}, base.string()));
        ASSERT_TRUE(shell);
        if (c.uninstallerRuns) {
            EXPECT_FALSE(shell->waitForExit(std::chrono::milliseconds(500)));
            EXPECT_TRUE(fs::exists(target / "Launcher/uninstall.exe"))
                << "removed while the uninstaller runs";
            ASSERT_TRUE(uninstaller->kill());
            ASSERT_TRUE(uninstaller->waitForExit(std::chrono::seconds(60)));
        }
        ASSERT_TRUE(shell->waitForExit(std::chrono::seconds(30)));
        EXPECT_EQ(shell->exitCode(), 0);

        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(script));
        EXPECT_EQ(testing::readFile(outside / "keep.txt"), "keep");
        EXPECT_EQ(testing::readFile(base / "sibling/keep.txt"), "keep");
        EXPECT_FALSE(fs::exists(base / "pwned"));
        EXPECT_TRUE(fs::exists(base));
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
        SelfRemover::start(zu::testing::qPath(dir / "target"), zu::testing::qPath(dir / "not-a-folder")));
    EXPECT_FALSE(SelfRemover::start(QString(), zu::testing::qPath(dir)));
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
