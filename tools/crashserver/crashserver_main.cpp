// crashserver: the local crash server as a program, for end-to-end runs.
//   crashserver [--port N] [--key KEY] [--status CODE] [--delay-ms MS] [--port-file FILE] [--log FILE]
// Writes each received event as one JSON line to the log file (or standard output) and runs
// until SIGTERM or SIGINT.
#include "tools/crashserver/crash_server.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    zu::tools::CrashServerOptions options;
    int port = 0;
    std::string portFile;
    std::string logFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue)
            port = std::stoi(argv[++i]);
        else if (arg == "--key" && hasValue)
            options.publicKey = argv[++i];
        else if (arg == "--status" && hasValue)
            options.status = std::stoi(argv[++i]);
        else if (arg == "--delay-ms" && hasValue)
            options.replyDelay = std::chrono::milliseconds(std::stoi(argv[++i]));
        else if (arg == "--port-file" && hasValue)
            portFile = argv[++i];
        else if (arg == "--log" && hasValue)
            logFile = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: crashserver [--port N] [--key KEY] [--status CODE] [--delay-ms MS] "
                         "[--port-file FILE] [--log FILE]\n");
            return 2;
        }
    }

    // Signals are taken by sigwait below, so block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::ofstream log;
    if (!logFile.empty())
        log.open(logFile, std::ios::app);
    std::mutex logMutex;
    zu::tools::CrashServer server(options);
    server.setEventCallback([&](const zu::tools::ReceivedEvent& event) {
        const nlohmann::json line = {
            {"project", event.projectId}, {"key", event.publicKey}, {"event", event.event}};
        std::lock_guard<std::mutex> lock(logMutex);
        (logFile.empty() ? std::cout : log) << line.dump() << std::endl;
    });
    const int boundPort = server.start(port);
    if (boundPort == 0) {
        std::fprintf(stderr, "crashserver: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    if (!portFile.empty()) {
        // Written whole under another name first, so a reader never sees half a number.
        const std::string temporary = portFile + ".tmp";
        std::ofstream(temporary) << boundPort << "\n";
        std::rename(temporary.c_str(), portFile.c_str());
    }
    std::fprintf(stderr, "crashserver: listening on 127.0.0.1:%d\n", boundPort);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}
