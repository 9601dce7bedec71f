/*
 * Tests GameRunner with a fake client copied from the build folder into sandbox installations and
 * steered through environment variables. ZU_FAKE_GAME_RECORD names a JSON-lines file where each
 * run writes its arguments, working folder and executable. ZU_FAKE_GAME_HOLD_FILE keeps the fake
 * running until that file exists, and ZU_FAKE_GAME_EXIT_CODES gives its exit codes. Table tests
 * cover the pure helpers, and fixture tests drive real starts through the Qt event loop with a 10
 * ms exit poll, checking the order of the signals.
 */
#include "launcher/app/game_runner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QGuiApplication>
#include <QScreen>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "zu/testing/deadline.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/qt_gui_application.h"
#include "zu/testing/qt_paths.h"
#include "zu/testing/sandbox.h"

namespace fs = std::filesystem;

namespace {

using zu::testing::runUntil;

// The runner's user-facing messages, compared as UTF-8 after the failure signal's QString is
// converted.
const char* const kRunningMessage = "游戏已经在运行了。";
const char* const kPathMessage =
    "文件路径中包含非英文字符或特殊字符，为保证游戏运行稳定，请安装到英文字符的文件夹后重试。";
const char* const kStartFailedMessage = "游戏启动失败，请重试。";

void ensureApplication() {
    zu::testing::ensureGuiApplication("launcher_game_runner_test");
}

// An installation with the fake client in <root>/Client and the launcher in <root>/Launcher;
// the fake records its runs in `recordPath` and stays up while `holdPath` does not exist.
class GameRunnerTest : public ::testing::Test {
protected:
    // Each test unsets the hold file and the exit codes, so a previous test's settings never reach
    // the fake.
    void SetUp() override {
        ensureApplication();
        sandbox = fs::path(zu::testing::sandboxDir());
        recordPath = sandbox / "runs.jsonl";
        holdPath = sandbox / "release";
        ::setenv("ZU_FAKE_GAME_RECORD", recordPath.c_str(), 1);
        ::unsetenv("ZU_FAKE_GAME_HOLD_FILE");
        ::unsetenv("ZU_FAKE_GAME_EXIT_CODES");
    }

    // Installs the fake client as <root>/Client/<name>.exe and returns the launcher folder.
    fs::path install(const fs::path& root, const std::string& name = "MistharborTales") {
        // The client goes to <root>/Client and the runner gets <root>/Launcher, so programDir +
        // "/../Client" resolves to the client; `name` lets a test pick an unusual client file
        // name.
        fs::create_directories(root / "Launcher");
        fs::create_directories(root / "Client");
        fs::copy_file(fs::path(ZU_BIN_DIR) / "MistharborTales.exe", root / "Client" / (name + ".exe"),
                      fs::copy_options::overwrite_existing);
        return root / "Launcher";
    }

    // Must be called before the start, because a child inherits the environment as it is when
    // launched.
    void holdGame() { ::setenv("ZU_FAKE_GAME_HOLD_FILE", holdPath.c_str(), 1); }
    // Creating the hold file lets every held fake exit.
    void releaseGame() { std::ofstream(holdPath) << "go"; }

    // Returns one parsed record per line of the record file; a missing file gives no records.
    std::vector<nlohmann::json> runs() const {
        std::vector<nlohmann::json> records;
        std::ifstream in(recordPath);
        for (std::string line; std::getline(in, line);)
            records.push_back(nlohmann::json::parse(line));
        return records;
    }

    // Records the runner's signals in order.
    void watch(zu::GameRunner& runner) {
        // Each signal is appended in the order it is received, with failures carrying their
        // message.
        QObject::connect(&runner, &zu::GameRunner::gameStart, [this] { events.push_back("gameStart"); });
        QObject::connect(&runner, &zu::GameRunner::gameClose, [this] { events.push_back("gameClose"); });
        QObject::connect(&runner, &zu::GameRunner::failure,
                         [this](const QString& msg) { events.push_back("failure:" + msg.toStdString()); });
    }

    fs::path sandbox, recordPath, holdPath;
    std::vector<std::string> events;
};

// Each row gives one screen-mode input and the exact argument list it must produce.
TEST(GameRunnerArguments, ScreenModeTable) {
    const QSize screen(1920, 1080);
    struct Case {
        const char* name;
        bool fullscreen;
        QString resolution;
        bool unsupported;
        QSize screen;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"unsupported settings give nothing", true, "nonsupport", true, screen, {}},
        {"unsupported even when windowed", false, "1600*900", true, screen, {}},
        {"fullscreen takes the screen, not the setting",
         true,
         "1600*900",
         false,
         screen,
         {"-screen-fullscreen", "1", "-screen-width", "1920", "-screen-height", "1080"}},
        {"fullscreen without a screen", true, "1600*900", false, QSize(), {"-screen-fullscreen", "1"}},
        {"windowed",
         false,
         "1366*768",
         false,
         screen,
         {"-screen-fullscreen", "0", "-screen-width", "1366", "-screen-height", "768"}},
        {"blanks around '*' are kept",
         false,
         "1280 * 720",
         false,
         screen,
         {"-screen-fullscreen", "0", "-screen-width", "1280 ", "-screen-height", " 720"}},
        {"one part", false, "1280", false, screen, {"-screen-fullscreen", "0"}},
        {"three parts", false, "1*2*3", false, screen, {"-screen-fullscreen", "0"}},
        {"stored 'nonsupport' while supported",
         false,
         "nonsupport",
         false,
         screen,
         {"-screen-fullscreen", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zu::GameRunner::gameArguments(c.fullscreen, c.resolution, c.unsupported, c.screen),
                  c.expected);
    }
}

// Rooted ASCII paths pass. Relative paths, a drive letter without a separator, non-ASCII
// characters and punctuation outside the allowed set fail. The 300-character row ending in '+'
// must fail, and the 200+200 row shows that long valid paths still pass.
TEST(GameRunnerPaths, SupportedPathTable) {
    struct Case {
        QString path;
        bool supported;
    };
    const std::vector<Case> cases = {
        {"/opt/Mistharbor/Launcher/../Client/MistharborTales.exe", true},
        {"C:\\Games\\Mistharbor (x86)\\Launcher/../Client/MistharborTales.exe", true},
        {"d:/Games/[v1.2]{beta}/$x_y-z/Client/MistharborTales.exe", true},
        {"/home/player/Game Files/Client/MistharborTales.exe", true},
        {"/", true},
        {"", false},
        {"relative/Client/MistharborTales.exe", false},
        {"C:Games/MistharborTales.exe", false},
        {QString::fromUtf8("/home/玩家/Game/Client/MistharborTales.exe"), false},
        {QString::fromUtf8("/opt/Caf\u00e9/Client/MistharborTales.exe"), false},
        {QString::fromUtf8("/opt/a\u3000b/Client/MistharborTales.exe"), false},  // ideographic space
        {QString::fromUtf8("/opt/a\u00a0b/Client/MistharborTales.exe"), false},  // no-break space
        {"/opt/a+b/Client/MistharborTales.exe", false},
        {"/opt/it's/Client/MistharborTales.exe", false},
        {"/opt/a&b/Client/MistharborTales.exe", false},
        {"/opt/" + QString(300, 'a') + "+", false},
        {"/opt/" + QString(200, 'a') + "/" + QString(200, 'b') + "/MistharborTales.exe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.left(80).toStdString());
        EXPECT_EQ(zu::GameRunner::isSupportedGamePath(c.path), c.supported);
    }
}

TEST_F(GameRunnerTest, RestartCodeStartsTheGameAgainWithTheSameArguments) {
    ::setenv("ZU_FAKE_GAME_EXIT_CODES", "233001,0", 1);
    zu::GameRunner runner(zu::testing::qPath(install(sandbox / "Game")), "MistharborTales");
    runner.setExitPollIntervalForTesting(10);
    watch(runner);
    // The blanks in "1280 * 720" survive into both runs' arguments, which shows the restart reuses
    // the saved request.
    runner.startGame(false, "1280 * 720", false);
    ASSERT_TRUE(runUntil([&] { return events.size() >= 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"gameStart", "gameStart", "gameClose"}));

    const auto records = runs();
    ASSERT_EQ(records.size(), 2u);
    const nlohmann::json expected = {"-screen-fullscreen", "0",   "-screen-width", "1280 ",
                                     "-screen-height",     " 720"};
    EXPECT_EQ(records[0]["args"], expected);
    EXPECT_EQ(records[1]["args"], expected);
    // The game inherits the launcher's working folder.
    EXPECT_EQ(records[0]["cwd"], fs::current_path().string());
    EXPECT_EQ(fs::path(records[0]["exe"].get<std::string>()),
              fs::canonical(sandbox / "Game" / "Client" / "MistharborTales.exe"));
}

TEST_F(GameRunnerTest, OtherExitCodesEndWithGameClose) {
    // 233 is neither 233001 nor its low byte 41, so it ends the game just as 0 or 1 do.
    for (const char* code : {"0", "1", "233"}) {
        SCOPED_TRACE(code);
        events.clear();
        fs::remove(recordPath);
        ::setenv("ZU_FAKE_GAME_EXIT_CODES", code, 1);
        zu::GameRunner runner(zu::testing::qPath(install(sandbox / "Game")), "MistharborTales");
        runner.setExitPollIntervalForTesting(10);
        watch(runner);
        // Unsupported settings make every run's argument list empty.
        runner.startGame(true, "nonsupport", true);
        ASSERT_TRUE(runUntil([&] { return !events.empty() && events.back() == "gameClose"; }));
        EXPECT_EQ(events, (std::vector<std::string>{"gameStart", "gameClose"}));
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_TRUE(runs()[0]["args"].empty());
    }
}

TEST_F(GameRunnerTest, FullscreenPassesThePrimaryScreenSize) {
    zu::GameRunner runner(zu::testing::qPath(install(sandbox / "Game")), "MistharborTales");
    runner.setExitPollIntervalForTesting(10);
    watch(runner);
    runner.startGame(true, "1600*900");
    ASSERT_TRUE(runUntil([&] { return events.size() >= 2; }));
    // The expected size is read from the same primary screen the runner asks.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0]["args"],
              nlohmann::json({"-screen-fullscreen", "1", "-screen-width", std::to_string(screen.width()),
                              "-screen-height", std::to_string(screen.height())}));
}

TEST_F(GameRunnerTest, WaitsWithoutBlockingAndRefusesASecondStart) {
    holdGame();
    zu::GameRunner runner(zu::testing::qPath(install(sandbox / "Game")), "MistharborTales");
    runner.setExitPollIntervalForTesting(10);
    watch(runner);
    runner.startGame(false, "1366*768");
    // startGame has returned while the game still runs.
    ASSERT_EQ(events, std::vector<std::string>{"gameStart"});
    // The runner finds its own child both under the configured name and under the name passed
    // explicitly.
    EXPECT_TRUE(runner.isGameRunning());
    EXPECT_TRUE(runner.isGameRunning("MistharborTales"));

    // m_game alone refuses the second start, and nothing is launched; the record count checked
    // below stays at one.
    runner.startGame(false, "1366*768");
    EXPECT_EQ(events, (std::vector<std::string>{"gameStart", std::string("failure:") + kRunningMessage}));

    releaseGame();
    ASSERT_TRUE(runUntil([&] { return events.size() >= 3; }));
    EXPECT_EQ(events.back(), "gameClose");
    // After gameClose the runner has dropped its child, and the snapshot no longer shows the
    // client.
    EXPECT_FALSE(runner.isGameRunning());
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(GameRunnerTest, OnlyTheClientOfThisInstallationCounts) {
    holdGame();
    const fs::path launcher = install(sandbox / "Game");
    // The same program under the same name, started from another installation.
    install(sandbox / "Other");
    // Started directly rather than through a runner, so only the process snapshot can see it.
    zu::platform::StartOptions options;
    options.program = (sandbox / "Other" / "Client" / "MistharborTales.exe").string();
    auto elsewhere = zu::platform::ChildProcess::start(options);
    ASSERT_TRUE(elsewhere);
    // Waits until the other copy has recorded its run, so it is surely in the process table.
    ASSERT_TRUE(runUntil([&] { return runs().size() == 1; }));

    zu::GameRunner runner(zu::testing::qPath(launcher), "MistharborTales");
    runner.setExitPollIntervalForTesting(10);
    // The file name is the same but the image path differs, so this is not this installation's
    // client.
    EXPECT_FALSE(runner.isGameRunning());
    watch(runner);
    // Nothing in this runner refuses the start, so it goes ahead beside the other copy.
    runner.startGame(false, "nonsupport", true);
    EXPECT_EQ(events, std::vector<std::string>{"gameStart"});
    EXPECT_TRUE(runner.isGameRunning());

    // The one hold file releases both held copies.
    releaseGame();
    ASSERT_TRUE(runUntil([&] { return events.size() >= 2; }));
    EXPECT_TRUE(elsewhere->waitForExit(zu::testing::kLongWait));
}

TEST_F(GameRunnerTest, ClientNameIsMatchedLiterally) {
    holdGame();
    // "(1)" would be a group in a pattern and match "Game1.exe", never "Game(1).exe".
    zu::GameRunner runner(zu::testing::qPath(install(sandbox / "Game", "Game(1)")), "Game(1)");
    runner.setExitPollIntervalForTesting(10);
    watch(runner);
    runner.startGame(false, "nonsupport", true);
    ASSERT_EQ(events, std::vector<std::string>{"gameStart"});
    EXPECT_TRUE(runner.isGameRunning());
    // gameExists looks for the installed file whose name contains the parentheses.
    EXPECT_TRUE(runner.gameExists());
    releaseGame();
    ASSERT_TRUE(runUntil([&] { return events.size() >= 2; }));
}

TEST_F(GameRunnerTest, StartFailuresTable) {
    struct Case {
        const char* name;
        fs::path root;
        bool installed;
        const char* message;
    };
    // A missing client passes the path check and then fails at the process start; the other two
    // rows fail the path check and never start a process.
    const std::vector<Case> cases = {
        {"missing client", sandbox / "Empty", false, kStartFailedMessage},
        {"Chinese folder", sandbox / "游戏", true, kPathMessage},
        {"'+' in the folder", sandbox / "a+b", true, kPathMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        fs::create_directories(c.root / "Launcher");
        if (c.installed)
            install(c.root);
        zu::GameRunner runner(zu::testing::qPath(c.root / "Launcher"), "MistharborTales");
        // Only the installed rows have the client file in place.
        EXPECT_EQ(runner.gameExists(), c.installed);
        watch(runner);
        runner.startGame(false, "1280*720");
        EXPECT_EQ(events, std::vector<std::string>{std::string("failure:") + c.message});
        // No record file means the fake never ran.
        EXPECT_FALSE(fs::exists(recordPath));
    }
}

TEST_F(GameRunnerTest, DestroyingTheRunnerLeavesTheGameRunning) {
    holdGame();
    auto runner =
        std::make_unique<zu::GameRunner>(zu::testing::qPath(install(sandbox / "Game")), "MistharborTales");
    watch(*runner);
    runner->startGame(false, "nonsupport", true);
    ASSERT_EQ(events, std::vector<std::string>{"gameStart"});
    // Destroying the runner must leave its held game running.
    runner.reset();

    // A fresh runner for the same installation finds the game through the snapshot alone, then
    // sees it disappear once released.
    zu::GameRunner observer(zu::testing::qPath(sandbox / "Game" / "Launcher"), "MistharborTales");
    EXPECT_TRUE(observer.isGameRunning());
    releaseGame();
    EXPECT_TRUE(runUntil([&] { return !observer.isGameRunning(); }));
}

// A process table that cannot be read.
class UnreadableProcessTable : public zu::platform::ProcessSystem {
public:
    // Only the snapshot fails; image lookups and shell requests go to the POSIX implementation.
    std::optional<std::vector<zu::platform::ProcessEntry>> snapshot() override { return std::nullopt; }
    std::string imagePath(int pid) override { return zu::platform::posixProcessSystem().imagePath(pid); }
    std::intptr_t shellExecute(const zu::platform::ShellRequest& request) override {
        return zu::platform::posixProcessSystem().shellExecute(request);
    }
};

TEST_F(GameRunnerTest, UnreadableProcessTableCountsAsNotRunning) {
    UnreadableProcessTable table;
    // Swapped in for this test only and cleared with null at its end.
    zu::platform::setProcessSystem(&table);
    zu::GameRunner runner(zu::testing::qPath(install(sandbox / "Game")), "MistharborTales");
    runner.setExitPollIntervalForTesting(10);
    // An unreadable table counts as not running, so the start is not refused.
    EXPECT_FALSE(runner.isGameRunning());
    watch(runner);
    runner.startGame(false, "nonsupport", true);
    EXPECT_TRUE(runUntil([&] { return events.size() >= 2; }));
    // The exit is still seen, because it comes from the child handle rather than from the process
    // table.
    EXPECT_EQ(events, (std::vector<std::string>{"gameStart", "gameClose"}));
    zu::platform::setProcessSystem(nullptr);
}

}  // namespace
