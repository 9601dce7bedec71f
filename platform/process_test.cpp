/*
 * Tests the process layer against a real helper, zu_test_child from the build folder, whose first
 * argument selects what it does. Listing is checked against both the real /proc and a fake tree
 * installed through setSystemRoots, and shellExecute is checked with a shell-script opener named
 * by ZU_OPENER. A recording fake passed to setProcessSystem checks that the free functions route
 * through the seam. Several tests change process-wide state, such as the SIGCHLD disposition,
 * environment variables, system roots and the override, and put it back at their end.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/system_roots.h"
#include "zu/testing/deadline.h"
#include "zu/testing/files.h"
#include "zu/testing/sandbox.h"

namespace zu::platform {
namespace {

using zu::testing::readFile;

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// ZU_BIN_DIR comes from the build and names the folder where the helper is built.
const std::string kChild = std::string(ZU_BIN_DIR) + "/zu_test_child";

// Capture defaults to on so that output can be read; pass false to let the child inherit our
// standard streams.
std::unique_ptr<ChildProcess> startChild(std::vector<std::string> arguments, bool capture = true) {
    StartOptions options;
    options.program = kChild;
    options.arguments = std::move(arguments);
    options.captureOutput = capture;
    return ChildProcess::start(options);
}

// Reads the child's output until the pipe closes.
std::string readAll(ChildProcess& child) {
    // Stops on Closed, a 10 s timeout or Failed, and returns whatever arrived before that.
    std::string output;
    while (child.readOutput(output, milliseconds(10000)) == ChildProcess::ReadResult::Data) {
    }
    return output;
}

// Unlike the production splitter, only parts ended by a NUL are kept: "a\0\0" gives {"a",""} and a
// trailing piece without a NUL is dropped. N NUL-terminated arguments therefore give exactly N
// parts, empty ones included.
std::vector<std::string> splitNul(const std::string& data) {
    std::vector<std::string> parts;
    std::string current;
    for (const char c : data) {
        if (c == '\0') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return parts;
}

// Waits up to 10 s for a file that a detached child writes.
bool waitForFile(const fs::path& path) {
    // 1000 tries of 10 ms each make the 10 s limit.
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

// The pointer points into entries and is valid only while that vector lives unchanged.
const ProcessEntry* findPid(const std::vector<ProcessEntry>& entries, int pid) {
    auto it =
        std::find_if(entries.begin(), entries.end(), [pid](const ProcessEntry& e) { return e.pid == pid; });
    return it == entries.end() ? nullptr : &*it;
}

TEST(ProcessSnapshot, FindsLongExecutableNameAndSurvivesDeletedExecutable) {
    // 19 characters: the kernel's comm name would cut it at 15.
    const fs::path copy = fs::path(testing::sandboxDir()) / "games" / "MISTHARBORTALES.EXE";
    fs::create_directories(copy.parent_path());
    fs::copy_file("/bin/sleep", copy);
    StartOptions options;
    options.program = copy.string();
    options.arguments = {"30"};
    auto child = ChildProcess::start(options);
    ASSERT_TRUE(child);

    auto snapshot = snapshotProcesses();
    ASSERT_TRUE(snapshot);
    const ProcessEntry* entry = findPid(*snapshot, child->pid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->exeFileName, "MISTHARBORTALES.EXE");
    EXPECT_EQ(entry->imagePath, copy.string());
    // We started it, so /proc's stat must name this test as the parent.
    EXPECT_EQ(entry->parentPid, currentProcessId());
    EXPECT_EQ(processImagePath(child->pid()), copy.string());

    // An updater may delete the file of a running program; the name stays without the marker.
    fs::remove(copy);
    // After the file is removed, the exe link carries the deleted marker, and readExeLink must
    // strip it.
    snapshot = snapshotProcesses();
    ASSERT_TRUE(snapshot);
    entry = findPid(*snapshot, child->pid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->exeFileName, "MISTHARBORTALES.EXE");
    EXPECT_EQ(entry->imagePath, copy.string());

    // kill returns true because the child is still running and not yet reaped.
    EXPECT_TRUE(child->kill());
    EXPECT_TRUE(child->waitForExit(zu::testing::kLongWait));
}

// Points the proc root at a sandbox folder so that snapshot and imagePath read fabricated entries;
// TearDown restores the default roots.
class FakeProcTree : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(testing::sandboxDir()) / "fakeproc";
        SystemRoots roots;
        roots.proc = root.string();
        setSystemRoots(roots);
    }
    void TearDown() override { setSystemRoots(SystemRoots{}); }

    // exe is a symlink to a target that need not exist, so readlink still returns the target while
    // lstat on it fails. An empty target makes no link at all, the way another user's process
    // looks.
    void addProcess(int pid, const std::string& stat, const std::string& exeTarget,
                    const std::string& cmdline) {
        const fs::path folder = root / std::to_string(pid);
        fs::create_directories(folder);
        std::ofstream(folder / "stat") << stat;
        std::ofstream(folder / "cmdline", std::ios::binary) << cmdline;
        if (!exeTarget.empty())
            fs::create_symlink(exeTarget, folder / "exe");
    }

    fs::path root;
};

TEST_F(FakeProcTree, ReadsNamesParentsAndFallbacks) {
    addProcess(100, "100 (MistharborTale) S 42 100 100 0", "/games/Client/MistharborTales.exe", "x");
    // A comm with blanks and parentheses must not shift the parent field.
    addProcess(101, "101 (a) b (c) R 7 1 1", "/opt/odd name/Launcher.exe (deleted)", "");
    // Another user's process: no readable exe link, but its arguments name it.
    addProcess(102, "102 (uninstall.exe) S 1 1 1", "", std::string("/opt/x/uninstall.exe\0--quiet\0", 29));
    addProcess(2, "2 (kthreadd) S 0 0 0", "", "");  // kernel thread: nothing names it
    // "self" and "meminfo" are non-numeric entries the scan must skip. Pid 2 has no link and an
    // empty cmdline, so the expected count is 3.
    fs::create_directories(root / "self");
    std::ofstream(root / "meminfo") << "MemTotal: 1 kB\n";

    const auto snapshot = snapshotProcesses();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->size(), 3u);
    struct Expected {
        int pid, parent;
        const char* name;
        const char* path;
    };
    for (const Expected& e : {Expected{100, 42, "MistharborTales.exe", "/games/Client/MistharborTales.exe"},
                              Expected{101, 7, "Launcher.exe", "/opt/odd name/Launcher.exe"},
                              Expected{102, 1, "uninstall.exe", ""}}) {
        const ProcessEntry* entry = findPid(*snapshot, e.pid);
        ASSERT_NE(entry, nullptr) << e.pid;
        EXPECT_EQ(entry->parentPid, e.parent) << e.pid;
        EXPECT_EQ(entry->exeFileName, e.name) << e.pid;
        EXPECT_EQ(entry->imagePath, e.path) << e.pid;
    }
    EXPECT_EQ(processImagePath(101), "/opt/odd name/Launcher.exe");
    // Pid 999 has no folder, so the result is empty.
    EXPECT_EQ(processImagePath(999), "");
}

TEST_F(FakeProcTree, MissingProcessTableFailsTheSnapshot) {
    // No process has been added here, so opening the fake root fails and the snapshot is nullopt.
    EXPECT_FALSE(snapshotProcesses());
}

TEST(ChildProcessStart, PassesArgumentsVerbatimWithoutAShell) {
    // Shell metacharacters, a glob, an empty argument and a backslash before a quote all come back
    // unchanged, which shows that no shell or splitting stands between us and the child.
    const std::vector<std::string> arguments = {"with space", "游戏 客户端", "",           "$HOME",
                                                "a\"b\\",     "*",           "; rm -rf x", "-screen-width"};
    std::vector<std::string> full = {"print-args"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    auto child = startChild(full);
    ASSERT_TRUE(child);
    EXPECT_EQ(splitNul(readAll(*child)), arguments);
    ASSERT_TRUE(child->waitForExit(zu::testing::kLongWait));
    EXPECT_EQ(child->exitCode(), 0);
}

TEST(ChildProcessStart, UsesWorkingFolderAndEnvironment) {
    const fs::path folder = fs::path(testing::sandboxDir()) / "工作 目录";
    fs::create_directories(folder);
    StartOptions options;
    options.program = kChild;
    options.arguments = {"print-cwd"};
    options.workingDirectory = folder.string();
    options.captureOutput = true;
    auto child = ChildProcess::start(options);
    ASSERT_TRUE(child);
    EXPECT_EQ(readAll(*child), folder.string());

    // The same options are reused. First the environment is replaced outright, then it is reset so
    // the child inherits our ZU_PROBE; the variable stays set after the test.
    options.workingDirectory.clear();
    options.arguments = {"print-env", "ZU_PROBE"};
    options.environment = std::vector<std::string>{"ZU_PROBE=值 1"};
    child = ChildProcess::start(options);
    ASSERT_TRUE(child);
    EXPECT_EQ(readAll(*child), "值 1");

    ::setenv("ZU_PROBE", "inherited", 1);
    options.environment.reset();
    child = ChildProcess::start(options);
    ASSERT_TRUE(child);
    EXPECT_EQ(readAll(*child), "inherited");
}

TEST(ChildProcessStart, StartsAProgramInstalledWithoutExecuteBitLikeItsPlatform) {
    // Downloads and copies land as plain files; the system we stand in for runs them anyway.
    const fs::path copy = fs::path(testing::sandboxDir()) / "下载" / "MistharborTales.exe";
    fs::create_directories(copy.parent_path());
    fs::copy_file(kChild, copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    StartOptions options;
    options.program = copy.string();
    options.arguments = {"print-args", "-screen-fullscreen", "1"};
    options.captureOutput = true;
    auto child = ChildProcess::start(options);
    ASSERT_TRUE(child);
    EXPECT_EQ(splitNul(readAll(*child)), (std::vector<std::string>{"-screen-fullscreen", "1"}));
    ASSERT_TRUE(child->waitForExit(zu::testing::kLongWait));
    EXPECT_EQ(child->exitCode(), 0);
    // Execute bits follow the read bits: nobody gains a right to the file they did not have.
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::owner_exec | fs::perms::group_read |
                                                  fs::perms::group_exec);
}

TEST(ChildProcessStart, ReportsWhyAProgramDoesNotStart) {
    const fs::path notExecutable = fs::path(testing::sandboxDir()) / "plain.txt";
    std::ofstream(notExecutable) << "text";
    fs::permissions(notExecutable, fs::perms::owner_all);  // executable bit, but no program inside
    struct Case {
        std::string program;
        int error;
    };
    // These cover a missing path, a bare name not found on PATH, and an executable file with no
    // valid program inside. Each error comes from the spawn's return value.
    for (const Case& c : {Case{"/nonexistent/7z.exe", ENOENT}, Case{"zu-no-such-program-on-path", ENOENT},
                          Case{notExecutable.string(), ENOEXEC}}) {
        StartOptions options;
        options.program = c.program;
        options.captureOutput = true;
        int error = 0;
        EXPECT_EQ(ChildProcess::start(options, &error), nullptr) << c.program;
        EXPECT_EQ(error, c.error) << c.program;
    }
}

// The first read must arrive before "100%" is written, and there must be at least four reads. This
// shows that output streams in, and that the progress lines and the notes share one pipe.
TEST(ChildProcessOutput, ReadsBothStreamsIncrementallyFromOnePipe) {
    auto child = startChild({"lines", "4", "100"});
    ASSERT_TRUE(child);
    std::string output;
    int reads = 0;
    ChildProcess::ReadResult result;
    while ((result = child->readOutput(output, milliseconds(10000))) == ChildProcess::ReadResult::Data) {
        ++reads;
        if (reads == 1) {
            EXPECT_EQ(output.find("100%"), std::string::npos) << "first read came only at the end";
        }
    }
    EXPECT_EQ(result, ChildProcess::ReadResult::Closed);
    EXPECT_GE(reads, 4);
    for (const char* expected :
         {" 25% - folder/file 1.txt\r\n", "100% - folder/file 4.txt\r\n", "note 1\n", "note 4\n"})
        EXPECT_NE(output.find(expected), std::string::npos) << expected;
    ASSERT_TRUE(child->waitForExit(zu::testing::kLongWait));
    EXPECT_EQ(child->exitCode(), 0);
}

TEST(ChildProcessOutput, ShortReadTimeoutAndUncapturedChild) {
    auto child = startChild({"sleep", "300"});
    ASSERT_TRUE(child);
    std::string output;
    // A quiet child gives TimedOut at 0 ms and at 20 ms, while kInfinite waits until the child
    // ends and closes the pipe.
    EXPECT_EQ(child->readOutput(output, milliseconds(0)), ChildProcess::ReadResult::TimedOut);
    EXPECT_EQ(child->readOutput(output, milliseconds(20)), ChildProcess::ReadResult::TimedOut);
    EXPECT_EQ(child->readOutput(output, ChildProcess::kInfinite), ChildProcess::ReadResult::Closed);
    EXPECT_TRUE(output.empty());

    auto uncaptured = startChild({"exit", "0"}, false);
    ASSERT_TRUE(uncaptured);
    // A child started without capture has no pipe, so the read fails at once.
    EXPECT_EQ(uncaptured->readOutput(output, milliseconds(0)), ChildProcess::ReadResult::Failed);
    EXPECT_TRUE(uncaptured->waitForExit(ChildProcess::kInfinite));
}

TEST(ChildProcessWait, ExitCodes) {
    // 255 is the top of the exit range. exitCode is empty before the wait even if the child has
    // already ended, because nothing has reaped it yet.
    for (int code : {0, 3, 41, 255}) {
        auto child = startChild({"exit", std::to_string(code)});
        ASSERT_TRUE(child);
        EXPECT_FALSE(child->exitCode());
        ASSERT_TRUE(child->waitForExit(zu::testing::kLongWait));
        EXPECT_EQ(child->exitCode(), code);
        EXPECT_TRUE(child->waitForExit(milliseconds(0)));  // stays ended
    }
}

TEST(ChildProcessWait, EndsWhenTheSystemReapsTheChild) {
    // With SIGCHLD ignored the kernel reaps children itself; a wait must still see the end.
    ::signal(SIGCHLD, SIG_IGN);
    auto child = startChild({"exit", "3"});
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->waitForExit(zu::testing::kLongWait));
    EXPECT_EQ(child->exitCode(), -1);
    ::signal(SIGCHLD, SIG_DFL);
}

TEST(ChildProcessWait, TimesOutThenKill) {
    auto child = startChild({"sleep", "30000"});
    ASSERT_TRUE(child);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(child->waitForExit(milliseconds(100)));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(100));
    EXPECT_FALSE(child->exitCode());

    EXPECT_TRUE(child->kill());
    ASSERT_TRUE(child->waitForExit(zu::testing::kLongWait));
    EXPECT_EQ(child->exitCode(), 128 + SIGKILL);
    // The first kill reaped nothing; the wait then reaped the child, so a second kill finds it
    // ended and returns false.
    EXPECT_FALSE(child->kill());  // already ended
}

TEST(ChildProcessWait, KillFromAnotherThreadEndsAnEndlessWait) {
    auto child = startChild({"sleep", "30000"});
    ASSERT_TRUE(child);
    // The endless wait holds no lock while it blocks, so kill from this thread can take the mutex.
    std::thread killer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        child->kill();
    });
    EXPECT_TRUE(child->waitForExit(ChildProcess::kInfinite));
    killer.join();
    EXPECT_EQ(child->exitCode(), 128 + SIGKILL);
}

TEST(ChildProcessLifetime, DestroyingTheObjectLeavesTheChildRunningAndReapsItLater) {
    auto child = startChild({"sleep", "30000"}, false);
    ASSERT_TRUE(child);
    const int pid = child->pid();
    child.reset();
    // kill with signal 0 only checks that the pid exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the child was killed with its object";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Reaped in the background: no zombie stays in the process table.
    bool gone = false;
    // A zombie would keep /proc/PID present; the background reaper removes it within the 10 s
    // allowed here.
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = !fs::exists("/proc/" + std::to_string(pid));
        if (!gone)
            std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(CommandLineText, SplitsLikeTheWindowsRuntime) {
    struct Case {
        std::string text;
        std::vector<std::string> arguments;
    };
    // In the third case the quote opens in the middle of -o"D:\…", so -oD:\游戏 目录 stays one
    // argument.
    const std::vector<Case> cases = {
        {"", {}},
        {"  -override  ", {"-override"}},
        {"\"C:\\Program Files\\7z.exe\" x -bsp1 -o\"D:\\游戏 目录\" \"a b.zip\"",
         {"C:\\Program Files\\7z.exe", "x", "-bsp1", "-oD:\\游戏 目录", "a b.zip"}},
        {"a\\\\b c\\d", {"a\\\\b", "c\\d"}},     // backslashes without a quote stay
        {"\"a\\\\\" b", {"a\\", "b"}},           // 2n backslashes + quote: n, and the quote ends
        {"a\\\"b", {"a\"b"}},                    // 2n+1 backslashes + quote: a literal quote
        {"\"\" x", {"", "x"}},                   // an empty argument
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},  // "" inside quotes
        {"one\ttwo\nthree", {"one", "two", "three"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCommandLine(c.text), c.arguments) << c.text;
}

TEST(CommandLineText, JoinRoundTrips) {
    // The samples cover an empty argument, trailing backslashes, a backslash before a quote,
    // blanks and UNC-style leading backslashes.
    const std::vector<std::vector<std::string>> samples = {
        {"Launcher.exe", "-override"},
        {"with space", "", "trailing\\", "quote\"inside", "back\\\"slash", "tab\there", "游戏"},
        {"C:\\dir with space\\", "\\\\server\\share"},
    };
    for (const auto& sample : samples)
        EXPECT_EQ(splitCommandLine(joinCommandLine(sample)), sample);
    // Only the argument that holds a blank is quoted.
    EXPECT_EQ(joinCommandLine({"a", "b c"}), "a \"b c\"");
}

TEST(RunningProgram, PathsAndCommandLine) {
    const std::string program = programPath();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(fs::path(program).filename(), "platform_process_test");
    EXPECT_TRUE(fs::equivalent(program, "/proc/self/exe"));
    // This code is linked into the test program itself.
    EXPECT_EQ(currentModulePath(), program);

    const auto arguments = commandLineArguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(fs::path(arguments.front()).filename(), "platform_process_test");
    // Joining and splitting back must reproduce the exact /proc cmdline arguments.
    EXPECT_EQ(splitCommandLine(commandLine()), arguments);
}

class ShellExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox = testing::sandboxDir();
        // The opener records what it was asked to open.
        opener = sandbox / "opener.sh";
        // The script writes $1 to a .part file and then renames it, so waitForFile never sees a
        // half-written result. The script reads the sandbox folder from ZU_SANDBOX_DIR in its
        // environment.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$ZU_SANDBOX_DIR/opened.part\"\n"
                                 "mv \"$ZU_SANDBOX_DIR/opened.part\" \"$ZU_SANDBOX_DIR/opened\"\n";
        fs::permissions(opener, fs::perms::owner_all);
        ::setenv("ZU_OPENER", opener.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("ZU_OPENER"); }

    std::string opened() {
        if (!waitForFile(sandbox / "opened"))
            return "<nothing opened>";
        return readFile(sandbox / "opened");
    }

    fs::path sandbox;
    fs::path opener;
};

TEST_F(ShellExecuteTest, OpensUrlsAndDocumentsWithTheOpener) {
    ShellRequest request;
    // A URL reaches the opener without a stat. The document that follows has no execute bit and is
    // not a program, so it goes to the opener as well.
    request.file = "https://example.invalid/news?id=1&x=2";
    EXPECT_GT(shellExecute(request), kShellSuccessThreshold);
    EXPECT_EQ(opened(), request.file);

    fs::remove(sandbox / "opened");
    const fs::path document = sandbox / "用户协议.html";
    std::ofstream(document) << "<html></html>";
    request.file = document.string();
    EXPECT_GT(shellExecute(request), kShellSuccessThreshold);
    EXPECT_EQ(opened(), document.string());
}

TEST_F(ShellExecuteTest, StartsProgramsWithTheirParametersAndFolder) {
    const fs::path folder = sandbox / "Launcher";
    fs::create_directories(folder);
    const fs::path output = sandbox / "args";
    ShellRequest request;
    request.file = kChild;
    // The output path is quoted so that it survives splitCommandLine even with blanks. The helper
    // writes the arguments that follow that path, so only -override and "two words" are expected.
    request.parameters = "write-args \"" + output.string() + "\" -override \"two words\"";
    request.directory = folder.string();
    EXPECT_GT(shellExecute(request), kShellSuccessThreshold);
    ASSERT_TRUE(waitForFile(output));
    EXPECT_EQ(splitNul(readFile(output)), (std::vector<std::string>{"-override", "two words"}));

    const fs::path elevatedOutput = sandbox / "elevated";
    // runas takes the same path as open, so the child must start and write its arguments the same
    // way.
    EXPECT_GT(startElevated(kChild, "write-args " + elevatedOutput.string() + " -override"),
              kShellSuccessThreshold);
    ASSERT_TRUE(waitForFile(elevatedOutput));
    EXPECT_EQ(splitNul(readFile(elevatedOutput)), (std::vector<std::string>{"-override"}));
}

TEST_F(ShellExecuteTest, ErrorCodes) {
    const fs::path document = sandbox / "doc.txt";
    std::ofstream(document) << "x";
    struct Case {
        const char* what;
        ShellRequest request;
        std::intptr_t code;
    };
    const std::vector<Case> cases = {
        {"missing file",
         {"open", (sandbox / "Launcher" / "Launcher.exe").string(), "", "", false},
         kShellFileNotFound},
        {"file below a file", {"open", (document / "x.exe").string(), "", "", false}, kShellPathNotFound},
        {"empty file", {"open", "", "", "", false}, kShellFileNotFound},
        {"missing working folder",
         {"open", kChild, "", (sandbox / "nowhere").string(), false},
         kShellPathNotFound},
        {"unknown verb", {"print", document.string(), "", "", false}, kShellNoAssociation},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shellExecute(c.request), c.code) << c.what;

    ::setenv("ZU_OPENER", (sandbox / "no-opener").c_str(), 1);
    // findOnPath finds no such file, so the result is kShellNoAssociation.
    EXPECT_EQ(shellExecute({"open", "https://example.invalid/", "", "", false}), kShellNoAssociation);
}

// Returns fixed values and records the last shell request; 2 is a code no real path in this test
// returns.
class RecordingSystem : public ProcessSystem {
public:
    std::optional<std::vector<ProcessEntry>> snapshot() override {
        return std::vector<ProcessEntry>{{7, 1, "a.exe", "/a.exe"}};
    }
    std::string imagePath(int) override { return "/fake"; }
    std::intptr_t shellExecute(const ShellRequest& request) override {
        last = request;
        return 2;
    }
    ShellRequest last;
};

TEST(ProcessSystemSeam, FakeReceivesTheCallsUntilRemoved) {
    RecordingSystem fake;
    setProcessSystem(&fake);
    EXPECT_EQ(snapshotProcesses()->front().exeFileName, "a.exe");
    EXPECT_EQ(startElevated("/x/setup.exe", "-override"), 2);
    EXPECT_EQ(fake.last.verb, "runas");
    EXPECT_EQ(fake.last.file, "/x/setup.exe");
    EXPECT_EQ(fake.last.parameters, "-override");
    // After the override is removed, the real system answers again, and the exe link of our own
    // pid must match programPath.
    setProcessSystem(nullptr);
    EXPECT_EQ(processImagePath(currentProcessId()), programPath());
}

}  // namespace
}  // namespace zu::platform
