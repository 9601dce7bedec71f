// zu_fault_server: the fault-injecting test server as a program, for demos and benchmarks.
//   zu_fault_server --root DIR [--port N]... [--rule SPEC]... [--log FILE] [--threads N]
// Prints one base URL per host ("http://127.0.0.1:PORT") and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

#include "tools/faultserver/fault_server.h"

namespace {

// Writes the problem and the full usage to stderr. The 2 it returns becomes the exit code for
// every bad-usage case.
int usage(const std::string& problem) {
    std::cerr
        << "zu_fault_server: " << problem << "\n"
        << "usage: zu_fault_server --root DIR [--port N]... [--rule SPEC]... [--log FILE] [--threads N]\n"
        << "  --port N     one host per --port; 0 (the default) picks a free port\n"
        << "  --rule SPEC  key=value,... with host, path, skip, times, status, ignore-range, range-shift, "
           "short,\n"
        << "               drop, stall-after, stall-ms, header-delay-ms, piece-max, piece-gap-ms, rate\n"
        << "  --log FILE   one JSON line per answered request\n";
    return 2;
}

// The value is accepted only if it is non-empty, strtol consumed every character and the result
// lies in [min, max]. "80x" fails at *end, "" fails the empty check, and "-1" fails against min 0.
// out is written even when the function returns false.
bool parseCount(const std::string& text, long min, long max, long& out) {
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out >= min && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string logPath;
    std::vector<int> ports;
    std::vector<zu::faultserver::FaultRule> rules;
    zu::faultserver::FaultServer::Options options;

    // Every option takes a value, so arguments are consumed in pairs.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A trailing flag fails here before its name is checked, so a lone "--foo" reports
        // "missing value for --foo" rather than "unknown option".
        if (i + 1 >= argc)
            return usage("missing value for " + arg);
        const std::string value = argv[++i];
        long number = 0;
        // A repeated --root or --log keeps its last value, while --port and --rule accumulate.
        if (arg == "--root") {
            root = value;
        } else if (arg == "--log") {
            logPath = value;
        } else if (arg == "--port") {
            if (!parseCount(value, 0, 65535, number))
                return usage("bad port " + value);
            ports.push_back(static_cast<int>(number));
        } else if (arg == "--threads") {
            if (!parseCount(value, 1, 1024, number))
                return usage("bad thread count " + value);
            options.connectionThreadsPerHost = static_cast<size_t>(number);
        } else if (arg == "--rule") {
            std::string error;
            const auto rule = zu::faultserver::parseFaultRule(value, &error);
            if (!rule)
                return usage(error);
            rules.push_back(*rule);
        } else {
            return usage("unknown option " + arg);
        }
    }
    // --root is checked only after all arguments are read, so an error in an earlier option is
    // reported first.
    if (root.empty())
        return usage("--root is required");
    if (ports.empty())
        ports.push_back(0);

    std::ofstream logFile;
    if (!logPath.empty()) {
        logFile.open(logPath, std::ios::out | std::ios::trunc);
        if (!logFile)
            return usage("cannot open log " + logPath);
    }

    // Every thread started from here on inherits the mask, so only sigwait sees these.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // With SIGINT and SIGTERM blocked, their default termination does not run. Instead the sigwait
    // below receives them, and the shutdown steps after it get to run.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The server is constructed after the mask is set, so its threads inherit it.
    zu::faultserver::FaultServer server(root, options);
    for (const auto& rule : rules)
        server.addRule(rule);
    std::mutex logMutex;
    if (logFile.is_open()) {
        server.log().setListener(
            [&server, &logMutex, &logFile](const zu::faultserver::RequestRecord& record) {
                std::lock_guard<std::mutex> lock(logMutex);
                logFile << record.toJsonLine(server.startedAt()) << '\n' << std::flush;
            });
    }
    if (!server.start(ports)) {
        std::cerr << "zu_fault_server: cannot listen on the requested ports\n";
        // A listen failure exits with 1, which keeps it apart from usage errors (2).
        return 1;
    }
    for (size_t host = 0; host < server.hostCount(); ++host)
        std::cout << server.baseUrl(host) << '\n';
    std::cout << std::flush;

    int received = 0;
    // Either signal ends the wait; which one arrived is not used.
    sigwait(&stopSignals, &received);
    server.stop();
    // The listener is cleared only after stop(), so no completion writes to logFile once it is
    // destroyed.
    server.log().setListener(nullptr);
    // The peak connection count goes to stderr, which keeps stdout limited to the base URLs.
    std::cerr << "zu_fault_server: stopped, max connections " << server.connections().max() << '\n';
    return 0;
}
