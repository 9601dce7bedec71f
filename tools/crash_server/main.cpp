// zu_crash_server: the local crash server as a program, for end-to-end runs.
//   zu_crash_server [--port N] [--key KEY] [--status CODE] [--delay-ms MS] [--port-file FILE] [--log FILE]
// Writes each received event as one JSON line to the log file (or standard output) and runs
// until SIGTERM or SIGINT.
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "tools/crash_server/crash_server.h"
#include "tools/testing/server_main.h"

namespace {

int usage(const std::string& problem) {
    std::cerr << "zu_crash_server: " << problem << "\n"
              << "usage: zu_crash_server [--port N] [--key KEY] [--status CODE] [--delay-ms MS] "
                 "[--port-file FILE] [--log FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zu::testserver;
    // Signals are taken by the wait below, so they are blocked before any thread starts.
    StopSignals stopSignals;
    std::string problem;
    const auto options = ServerOptions::parse(
        argc, argv, {"--port", "--key", "--status", "--delay-ms", "--port-file", "--log"}, &problem);
    if (!options)
        return usage(problem);
    const auto port = options->number("--port", 0, 0, 65535);
    const auto status = options->number("--status", CrashServerOptions().status, 100, 599);
    const auto delayMs = options->number("--delay-ms", 0, 0, 3600 * 1000);
    if (!port || !status || !delayMs)
        return usage("bad number");
    CrashServerOptions serverOptions;
    serverOptions.publicKey = options->value("--key", serverOptions.publicKey);
    serverOptions.status = static_cast<int>(*status);
    serverOptions.replyDelay = std::chrono::milliseconds(*delayMs);

    const std::string logFile = options->value("--log");
    std::ofstream log;
    if (!logFile.empty())
        log.open(logFile, std::ios::app);
    std::mutex logMutex;
    CrashServer server(serverOptions);
    server.setEventCallback([&](const ReceivedEvent& event) {
        const nlohmann::json line = {
            {"project", event.projectId}, {"key", event.publicKey}, {"event", event.event}};
        std::lock_guard<std::mutex> lock(logMutex);
        (logFile.empty() ? std::cout : log) << line.dump() << std::endl;
    });
    const int boundPort = server.start(static_cast<int>(*port));
    if (boundPort == 0) {
        std::cerr << "zu_crash_server: cannot listen on 127.0.0.1:" << *port << "\n";
        return 1;
    }
    const std::string portFile = options->value("--port-file");
    if (!portFile.empty() && !writePortFile(portFile, boundPort)) {
        std::cerr << "zu_crash_server: cannot write " << portFile << "\n";
        return 1;
    }
    std::cerr << "zu_crash_server: listening on 127.0.0.1:" << boundPort << "\n";

    stopSignals.wait();
    server.stop();
    return 0;
}
