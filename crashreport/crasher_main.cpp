// Test helper: starts crash reporting, then dies the way its third argument names.
//   crashreport_crasher <database folder> <dsn> segv|abort|fpe|ill|bus|overflow
#include "crashreport/crash_reporter.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile int g_zero = 0;
volatile int g_seven = 7;
volatile int* volatile g_null = nullptr;

// Never returns: each call takes another frame until the stack runs out.
int recurse(volatile int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= 0)
        return recurse(depth + 1) + frame[0];
    return frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    zu::crashreport::CrashReporterOptions options;
    options.databasePath = argv[1];
    options.dsn = argv[2];
    options.release = "9.8.7";
    auto reporter = zu::crashreport::CrashReporter::start(options);
    if (!reporter)
        return 3;
    reporter->setUser("crash-user", "crash-user");

    const std::string mode = argv[3];
    if (mode == "segv")
        *g_null = 1;
    else if (mode == "abort")
        std::abort();
    else if (mode == "fpe")
        std::printf("%d\n", g_seven / g_zero);
    else if (mode == "ill")
        __builtin_trap();
    else if (mode == "bus")
        raise(SIGBUS);
    else if (mode == "overflow")
        std::printf("%d\n", recurse(0));
    return 4;
}
