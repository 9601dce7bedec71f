/*
 * Tests the running-game check in two ways. One uses a fake process table and a fake version
 * reader that takes a program's product name from its path. The other uses real child programs
 * copied under names of the test's own.
 */
#include "uninstaller/running_game_check.h"

#include "platform/file_version.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/version_resource_builder.h"
#include "uninstaller/testing/child_program.h"
#include "uninstaller/testing/installation_fixture.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace zu {
namespace {
namespace fs = std::filesystem;

// A process table of our choosing; each program's path names its product name.
class FakeProcesses : public platform::ProcessSystem {
public:
    std::optional<std::vector<platform::ProcessEntry>> snapshot() override { return entries; }
    // A pid without a path gives "", as a process image that cannot be read would.
    std::string imagePath(int pid) override { return paths.count(pid) ? paths[pid] : std::string(); }
    std::intptr_t shellExecute(const platform::ShellRequest&) override {
        return platform::kShellFileNotFound;
    }

    // Starts as an empty but successful snapshot; resetting it makes the snapshot fail.
    std::optional<std::vector<platform::ProcessEntry>> entries = std::vector<platform::ProcessEntry>{};
    std::map<int, std::string> paths;
};

class RunningGameCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        zu::testing::ensureCoreApplication("uninstaller_test");
        // The platform's process calls go to this fake table until TearDown.
        platform::setProcessSystem(&processes);
        // A program's product name is the text after the last '@' of its path, in the second
        // string table that the translations list (the first has an empty one).
        platform::setFileVersionReaderForTesting([](const std::string& path) {
            const size_t at = path.rfind('@');
            if (at == std::string::npos)
                return platform::FileVersionRead{{}, platform::FileVersionError::ResourceTypeNotFound};
            platform::VersionResourceBuilder builder;
            // The first listed table holds an empty ProductName, so a pass shows that
            // productNameOf skips it for the next non-empty one.
            builder.addString("040904b0", "ProductName", "")
                .addString("080404b0", "ProductName", path.substr(at + 1))
                .addTranslation(0x0409, 0x04b0)
                .addTranslation(0x0804, 0x04b0);
            return platform::FileVersionRead{platform::VersionResource::parse(*builder.build()),
                                             platform::FileVersionError::None};
        });
    }
    void TearDown() override {
        // Restores the real process system and version reader so that later tests do not see the
        // fakes.
        platform::setProcessSystem(nullptr);
        platform::setFileVersionReaderForTesting({});
    }

    // Registers the game's uninstall entry in the sandbox, then overwrites its DisplayIcon, the
    // value that launcherFileName reduces to the launcher's file name.
    void registerLauncher(const std::string& displayIcon) {
        testing::InstallationFixture fixture(fs::path(testing::sandboxDir()) / "install");
        fixture.registerUninstallEntry(fixture.installDir());
        platform::Registry::fromEnvironment().setString(platform::RegistryHive::CurrentUser,
                                                        fixture.uninstallKey(), "DisplayIcon", displayIcon);
    }

    FakeProcesses processes;
};

TEST_F(RunningGameCheckTest, GameByNameAndLauncherByProductName) {
    struct Case {
        const char* what;
        const char* displayIcon;  // nullptr: no uninstall entry
        const char* exeName;
        const char* imagePath;
        bool running;
    };
    // Launcher paths use both separators. "another program" has the right product but a name that
    // is neither the game's nor the launcher's. The last three cases fall back to
    // "ZuLauncher.exe".
    const Case cases[] = {
        {"the game, any case, any folder", "D:\\G\\Launcher\\Launcher.exe", "MISTHARBORTALES.EXE", "/x/y",
         true},
        {"another program", "D:\\G\\Launcher\\Launcher.exe", "MistharborTales2.exe", "/x@雾港传说", false},
        {"this game's launcher", "D:\\G\\Launcher\\Launcher.exe", "launcher.EXE", "/g/Launcher.exe@雾港传说",
         true},
        {"another game's launcher", "D:\\G\\Launcher\\Launcher.exe", "Launcher.exe",
         "/o/Launcher.exe@别的游戏", false},
        {"a launcher without version information", "D:/G/Launcher/Launcher.exe", "Launcher.exe",
         "/o/Launcher.exe", false},
        {"a launcher whose path cannot be read", "D:/G/Launcher/Launcher.exe", "Launcher.exe", "", false},
        {"no entry: the default launcher name", nullptr, "ZuLauncher.exe", "/z@雾港传说", true},
        {"no entry: another name", nullptr, "Launcher.exe", "/z@雾港传说", false},
        {"an entry without an icon", "", "ZuLauncher.exe", "/z@雾港传说", true},
    };
    for (const Case& c : cases) {
        // Each case starts with this key tree gone, so a case with a null displayIcon runs without
        // an entry.
        platform::Registry::fromEnvironment().deleteKeyTree(
            platform::RegistryHive::CurrentUser,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MistharborTales");
        if (c.displayIcon)
            registerLauncher(c.displayIcon);
        // Process 1 matches no name; only process 77, the case's program, has an image path in the
        // table.
        processes.entries =
            std::vector<platform::ProcessEntry>{{1, 0, "init", "/sbin/init"}, {77, 1, c.exeName, ""}};
        processes.paths = {{77, c.imagePath}};
        EXPECT_EQ(isGameRunning("MistharborTales", QStringLiteral("雾港传说"), "MistharborTales"), c.running)
            << c.what;
    }

    // Empty names (a configuration that could not be read) find nothing of an empty product.
    processes.entries = std::vector<platform::ProcessEntry>{{77, 1, "ZuLauncher.exe", ""}};
    // Nothing follows the '@', so the product name read is empty.
    processes.paths = {{77, "/z@"}};
    // ".exe" matches no process, and an empty product never matches, whatever launcher name the
    // empty appNameEn leads to.
    EXPECT_FALSE(isGameRunning("", "", ""));
}

TEST_F(RunningGameCheckTest, SnapshotFailureCountsAsNothingRunning) {
    // An empty optional stands for a failed snapshot.
    processes.entries.reset();
    EXPECT_FALSE(isGameRunning("MistharborTales", QStringLiteral("雾港传说"), "MistharborTales"));
}

// Real programs in the system's process table. Their names are this test's own, as other tests
// run programs named like the shipped game and launcher at the same time.
TEST(RunningGameProcessTest, RealProcessesAreFound) {
    zu::testing::ensureCoreApplication("uninstaller_test");
    const std::string unique = std::to_string(platform::currentProcessId());
    const std::string gameName = "ProbeGame" + unique;
    const std::string launcherName = "ProbeLauncher" + unique + ".exe";
    const QString game = QString::fromStdString(gameName);
    const fs::path dir = fs::path(zu::testing::sandboxDir()) / "install";
    fs::create_directories(dir / "Client");
    fs::create_directories(dir / "Launcher");
    fs::copy_file(ZU_TEST_CHILD, dir / "Client" / (gameName + ".exe"));
    fs::copy_file(ZU_FAKE_LAUNCHER, dir / "Launcher" / launcherName);
    testing::InstallationFixture fixture(dir);
    fixture.registerUninstallEntry(dir);
    // Only the icon's file name is used, so a Windows path to a folder that does not exist still
    // names the copied launcher.
    platform::Registry::fromEnvironment().setString(platform::RegistryHive::CurrentUser,
                                                    fixture.uninstallKey(), "DisplayIcon",
                                                    "D:\\G\\Launcher\\" + launcherName);
    // The copied launcher program carries version information whose product name is the one the
    // game is searched with.
    EXPECT_EQ(productNameOf(QString::fromStdString((dir / "Launcher" / launcherName).string())),
              QStringLiteral("雾港传说"));
    EXPECT_EQ(productNameOf(""), "");
    EXPECT_EQ(launcherFileName("MistharborTales"), QString::fromStdString(launcherName));

    const QString appName = QStringLiteral("雾港传说");
    EXPECT_FALSE(isGameRunning(game, appName, "MistharborTales"));
    auto gameProcess = platform::ChildProcess::start(
        testing::childProgram((dir / "Client" / (gameName + ".exe")).string(), {"sleep", "60000"}));
    ASSERT_TRUE(gameProcess);
    // Upper-casing the name checks the case-insensitive match against the real process table.
    EXPECT_TRUE(isGameRunning(game.toUpper(), appName, "MistharborTales"));
    gameProcess->kill();
    // Waiting for the exit lets the next check run after the game has ended.
    gameProcess->waitForExit(platform::ChildProcess::kInfinite);
    EXPECT_FALSE(isGameRunning(game, appName, "MistharborTales"));

    auto launcher =
        platform::ChildProcess::start(testing::childProgram((dir / "Launcher" / launcherName).string()));
    ASSERT_TRUE(launcher);
    // Checked repeatedly through runUntil until it holds, not just once.
    EXPECT_TRUE(zu::testing::runUntil([&] { return isGameRunning(game, appName, "MistharborTales"); }));
    // The launcher is found by its file name, but its product differs from this appName.
    EXPECT_FALSE(isGameRunning(game, QStringLiteral("别的游戏"), "MistharborTales"));
    launcher->kill();
    launcher->waitForExit(platform::ChildProcess::kInfinite);
}

}  // namespace
}  // namespace zu
