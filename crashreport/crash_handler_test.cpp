/*
 * Tests the crash handler end to end through child processes and a local crash server. runCrasher
 * spawns the crasher binary with the database path, DSN and crash mode as arguments and waits for
 * it. The first test checks that each mode dies from the expected signal and leaves one pending
 * report. It then checks that a reporter started afterwards without its own handler uploads that
 * report with the expected fields, frames and debug images. The second test checks that starting a
 * reporter replaces the SIGSEGV action and that close puts the old one back.
 */
#include "crashreport/crash_reporter.h"

#include "crashreport/report_store.h"
#include "tools/crash_server/crash_server.h"
#include "zu/testing/sandbox.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <csignal>
#include <filesystem>

extern char** environ;

namespace zu::crashreport {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the crasher and returns its wait status.
int runCrasher(const fs::path& database, const std::string& dsn, const std::string& mode) {
    const std::string program = std::string(ZU_BIN_DIR) + "/crashreport_crasher";
    const std::string databaseText = database.u8string();
    std::vector<std::string> environment;
    // Sanitizer builds: our handler, not the sanitizer's, must see the signal and re-raise it.
    const std::string ownSignals =
        "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
    // Copies the parent's environment except the sanitizer option strings, which are replaced
    // below by ones that turn off the sanitizer's own fatal-signal handling.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("ASAN_OPTIONS=", 0) != 0 && text.rfind("TSAN_OPTIONS=", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back("ASAN_OPTIONS=" + ownSignals);
    environment.push_back("TSAN_OPTIONS=" + ownSignals);
    std::vector<char*> envp;
    // envp points into environment, which must stay alive and unchanged until posix_spawn returns.
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(databaseText.c_str()),
                    const_cast<char*>(dsn.c_str()), const_cast<char*>(mode.c_str()), nullptr};
    pid_t pid = 0;
    // A spawn failure returns -1 instead of a wait status.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(CrashHandlerTest, CrashLeavesAReportThatTheNextStartUploads) {
    struct Case {
        const char* mode;
        int signal;
        const char* type;
    } cases[] = {
        {"segv", SIGSEGV, "SIGSEGV"}, {"abort", SIGABRT, "SIGABRT"},
        {"fpe", SIGFPE, "SIGFPE"},    {"ill", SIGILL, "SIGILL"},
        {"bus", SIGBUS, "SIGBUS"},    {"overflow", SIGSEGV, "SIGSEGV"},  // runs only on the alternate stack
    };
    const fs::path sandbox = zu::testing::sandboxDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A non-ASCII folder per mode keeps the runs apart and carries a Unicode path through the
        // crasher and the store.
        const fs::path database = sandbox / c.mode / "崩溃";
        testserver::CrashServer server;
        ASSERT_NE(server.start(), 0);

        // Nothing listens on port 1: the crashing run uploads nothing.
        const int status = runCrasher(database, "http://publickey0123@127.0.0.1:1/42", c.mode);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        const ReportStore store(database / "reports");
        // Exactly one envelope is waiting for upload after the crash.
        ASSERT_EQ(store.pending().size(), 1u);

        CrashReporterOptions options;
        options.dsn = server.dsn("42");
        options.databasePath = database.u8string();
        // The uploading reporter installs no handler; it only sends the pending report.
        options.installCrashHandler = false;
        auto reporter = CrashReporter::start(options);
        ASSERT_TRUE(reporter);
        EXPECT_TRUE(reporter->flush(5000ms));
        reporter->close();

        const auto events = server.events();
        ASSERT_EQ(events.size(), 1u);
        const auto& event = events[0].event;
        EXPECT_EQ(event["level"], "fatal");
        // The release and user come from the event fields text, which buildPayload reuses as the
        // opening of the payload.
        EXPECT_EQ(event["release"], "9.8.7");
        EXPECT_EQ(event["user"]["id"], "crash-user");
        const auto& exception = event["exception"]["values"][0];
        EXPECT_EQ(exception["type"], c.type);
        EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], c.signal);
        const auto& frames = exception["stacktrace"]["frames"];
        EXPECT_FALSE(frames.empty());
        // The upload also removed the report from the store.
        EXPECT_TRUE(store.pending().empty());

        // Load addresses differ each run: the report names the module of every frame.
        const auto& images = event["debug_meta"]["images"];
        ASSERT_FALSE(images.empty());
        EXPECT_EQ(images[0]["type"], "elf");
        EXPECT_EQ(fs::path(images[0]["code_file"].get<std::string>()).filename(), "crashreport_crasher");
        EXPECT_FALSE(images[0]["code_id"].get<std::string>().empty());
        // 36 characters is the length of a hyphenated UUID text.
        EXPECT_EQ(images[0]["debug_id"].get<std::string>().size(), 36u);
        // Each frame must lie in [image_addr, image_addr + image_size) of some image; for example,
        // base 0x5000 with size 0x1000 covers 0x5000 to 0x5fff.
        for (const auto& frame : frames) {
            const auto address = std::stoull(frame["instruction_addr"].get<std::string>(), nullptr, 16);
            bool inImage = false;
            for (const auto& image : images) {
                const auto base = std::stoull(image["image_addr"].get<std::string>(), nullptr, 16);
                inImage =
                    inImage || (address >= base && address < base + image["image_size"].get<uint64_t>());
            }
            EXPECT_TRUE(inImage) << frame["instruction_addr"];
        }
    }
}

TEST(CrashHandlerTest, CloseRestoresThePreviousHandler) {
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    CrashReporterOptions options;
    options.dsn = "http://k@127.0.0.1:1/1";
    options.databasePath = (fs::path(zu::testing::sandboxDir()) / "db").u8string();
    // The default options install the handler, which the during check depends on.
    auto reporter = CrashReporter::start(options);
    ASSERT_TRUE(reporter);
    struct sigaction during {};
    sigaction(SIGSEGV, nullptr, &during);
    EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
    reporter->close();
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    // Comparing sa_sigaction checks only the handler pointer, not the flags or the mask.
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
}

}  // namespace
}  // namespace zu::crashreport
