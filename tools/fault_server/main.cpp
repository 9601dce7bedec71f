// zu_fault_server: the fault-injecting test server as a program, for demos and benchmarks.
//   zu_fault_server --root DIR [--port N]... [--rule SPEC]... [--log FILE] [--threads N]
// Prints one base URL per host ("http://127.0.0.1:PORT") and serves until SIGINT or SIGTERM.
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "tools/fault_server/fault_server.h"
#include "tools/testing/server_main.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    using namespace zu::testserver;
    // Every thread started from here on inherits the mask, so only the wait below sees them.
    StopSignals stopSignals;
    std::string problem;
    const auto options =
        ServerOptions::parse(argc, argv, {"--root", "--port", "--rule", "--log", "--threads"}, &problem);
    if (!options)
        return usage(problem);

    const std::string root = options->value("--root");
    if (root.empty())
        return usage("--root is required");
    std::vector<int> ports;
    for (const std::string& text : options->values("--port")) {
        const auto port = parseNumber(text, 0, 65535);
        if (!port)
            return usage("bad port " + text);
        ports.push_back(static_cast<int>(*port));
    }
    if (ports.empty())
        ports.push_back(0);
    FaultServer::Options serverOptions;
    const auto threads = options->number("--threads", long(serverOptions.connectionThreadsPerHost), 1, 1024);
    if (!threads)
        return usage("bad thread count " + options->value("--threads"));
    serverOptions.connectionThreadsPerHost = static_cast<size_t>(*threads);
    std::vector<FaultRule> rules;
    for (const std::string& text : options->values("--rule")) {
        std::string error;
        const auto rule = parseFaultRule(text, &error);
        if (!rule)
            return usage(error);
        rules.push_back(*rule);
    }

    const std::string logPath = options->value("--log");
    std::ofstream logFile;
    if (!logPath.empty()) {
        logFile.open(logPath, std::ios::out | std::ios::trunc);
        if (!logFile)
            return usage("cannot open log " + logPath);
    }

    FaultServer server(root, serverOptions);
    for (const auto& rule : rules)
        server.addRule(rule);
    std::mutex logMutex;
    if (logFile.is_open()) {
        server.log().setListener([&server, &logMutex, &logFile](const RequestRecord& record) {
            std::lock_guard<std::mutex> lock(logMutex);
            logFile << record.toJsonLine(server.startedAt()) << '\n' << std::flush;
        });
    }
    if (!server.start(ports)) {
        std::cerr << "zu_fault_server: cannot listen on the requested ports\n";
        return 1;
    }
    for (size_t host = 0; host < server.hostCount(); ++host)
        std::cout << server.baseUrl(host) << '\n';
    std::cout << std::flush;

    stopSignals.wait();
    server.stop();
    server.log().setListener(nullptr);
    std::cerr << "zu_fault_server: stopped, max connections " << server.connections().max() << '\n';
    return 0;
}
