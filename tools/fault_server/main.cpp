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

int main(int argc, char** argv) {
    using namespace zu::testserver;
    ServerProgram program(
        "zu_fault_server",
        "--root DIR [--port N]... [--rule SPEC]... [--log FILE] [--threads N]\n"
        "  --port N     one host per --port; 0 (the default) picks a free port\n"
        "  --rule SPEC  key=value,... with host, path, skip, times, status, ignore-range, range-shift, "
        "short,\n"
        "               drop, stall-after, stall-ms, header-delay-ms, piece-max, piece-gap-ms, rate\n"
        "  --log FILE   one JSON line per answered request");
    // Only the five listed options are accepted; if parsing fails, the program exits with
    // kBadUsage.
    if (!program.parse(argc, argv, {"--root", "--port", "--rule", "--log", "--threads"}))
        return ServerProgram::kBadUsage;
    const ServerOptions& options = program.options();

    const auto root = program.required("--root");
    if (!root)
        return ServerProgram::kBadUsage;
    std::vector<int> ports;
    // Each --port value adds one host, in command-line order. Accepted values run from 0 to 65535,
    // so "70000" or "-1" ends the run with a usage message.
    for (const std::string& text : options.values("--port")) {
        const auto port = parseNumber(text, 0, 65535);
        if (!port)
            return program.usage("bad port " + text);
        ports.push_back(static_cast<int>(*port));
    }
    // Without any --port there is still one host, on port 0, which the usage text says picks a
    // free port.
    if (ports.empty())
        ports.push_back(0);
    FaultServer::Options serverOptions;
    // The default is whatever FaultServer::Options sets for connectionThreadsPerHost. Values must
    // lie in 1..1024, so "--threads 0" or "--threads 2000" is a usage error.
    const auto threads = options.number("--threads", long(serverOptions.connectionThreadsPerHost), 1, 1024);
    if (!threads)
        return program.usage("bad thread count " + options.value("--threads"));
    serverOptions.connectionThreadsPerHost = static_cast<size_t>(*threads);
    std::vector<FaultRule> rules;
    // Every rule is parsed before the server is built, so one bad SPEC exits before anything
    // listens. parseFaultRule's error text becomes the usage problem.
    for (const std::string& text : options.values("--rule")) {
        std::string error;
        const auto rule = parseFaultRule(text, &error);
        if (!rule)
            return program.usage(error);
        rules.push_back(*rule);
    }

    const std::string logPath = options.value("--log");
    std::ofstream logFile;
    if (!logPath.empty()) {
        // trunc makes each run start a fresh log instead of appending to an old one.
        logFile.open(logPath, std::ios::out | std::ios::trunc);
        if (!logFile)
            return program.usage("cannot open log " + logPath);
    }

    FaultServer server(*root, serverOptions);
    // Rules are added before start(), in the order they were given.
    for (const auto& rule : rules)
        server.addRule(rule);
    // Replies end on connection threads, and RequestLog calls the listener outside its own lock,
    // so two completions can write at once; this mutex keeps their lines whole.
    std::mutex logMutex;
    if (logFile.is_open()) {
        // The lambda holds references to locals of main. It stays valid because the listener is
        // cleared before they go out of scope.
        server.log().setListener([&server, &logMutex, &logFile](const RequestRecord& record) {
            std::lock_guard<std::mutex> lock(logMutex);
            // Times count from server.startedAt(). Flushing after each line keeps the file
            // readable while the server runs.
            logFile << record.toJsonLine(server.startedAt()) << '\n' << std::flush;
        });
    }
    if (!server.start(ports))
        return program.fail("cannot listen on the requested ports");
    // Prints one URL per host, in the same order as the ports.
    for (size_t host = 0; host < server.hostCount(); ++host)
        std::cout << server.baseUrl(host) << '\n';
    std::cout << std::flush;

    program.waitForStop();
    // Stopping first means no further reply can complete. Clearing the listener afterwards ensures
    // no call reaches logFile once main returns.
    server.stop();
    server.log().setListener(nullptr);
    std::cerr << "zu_fault_server: stopped, max connections " << server.connections().max() << '\n';
    return 0;
}
