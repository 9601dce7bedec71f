#pragma once
// What the update and content server programs share: their "--name value" options and the
// serving until a stop signal, with one JSON line per request in the log. Header-only.
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <pthread.h>

#include "tools/update_server/update_server.h"

namespace zu::tools {

// Reads "--name value" pairs into `values`; returns false on a name without a value or a name
// not in `known`. Pure.
inline bool readServerOptions(int argc, char** argv, const std::set<std::string>& known,
                              std::map<std::string, std::string>& values) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || known.count(argv[i]) == 0)
            return false;
        values[argv[i]] = argv[i + 1];
    }
    return true;
}

// Starts `server` on 127.0.0.1:`port` (0: a free port), logs each request as one JSON line to
// `logPath` (appended; standard output when empty), writes the port to `portFile` (unless
// empty) and serves until SIGINT or SIGTERM. Returns the program's exit status. Call from
// main before any thread exists: it blocks the stop signals for every thread it starts.
template <class Server>
int serveUntilStopped(Server& server, const char* name, int port, const std::string& logPath,
                      const std::string& portFile) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::ofstream logFile;
    if (!logPath.empty())
        logFile.open(logPath, std::ios::app);
    std::ostream& log = logPath.empty() ? std::cout : logFile;
    std::mutex logMutex;
    server.setRequestObserver([&](const UpdateRequest& request) {
        std::lock_guard<std::mutex> lock(logMutex);
        log << UpdateServer::requestToJsonLine(request) << std::endl;
    });
    const int bound = server.start(port);
    if (bound < 0) {
        std::cerr << name << ": cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    if (!portFile.empty())
        std::ofstream(portFile) << bound << "\n";
    std::cerr << name << ": listening on http://127.0.0.1:" << bound << "\n";

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}

}  // namespace zu::tools
