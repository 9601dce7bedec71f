// zu_update_server: the launcher's update server on 127.0.0.1 for tests and the demo.
//   zu_update_server --manifests DIR [--port N] [--fault none|500|empty|notjson|hang]
//                    [--log FILE] [--port-file FILE]
// Prints the port, then one JSON line per request (query in order, headers) to the log file,
// or to standard output without --log. Ends on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <pthread.h>

#include "tools/update_server/update_server.h"

namespace {

int usage() {
    std::cerr << "usage: zu_update_server --manifests DIR [--port N] "
                 "[--fault none|500|empty|notjson|hang] [--log FILE] [--port-file FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string manifests, faultName = "none", logPath, portFile;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (option == "--manifests")
            manifests = value;
        else if (option == "--port")
            port = std::atoi(value.c_str());
        else if (option == "--fault")
            faultName = value;
        else if (option == "--log")
            logPath = value;
        else if (option == "--port-file")
            portFile = value;
        else
            return usage();
    }
    zu::tools::UpdateFault fault;
    if (manifests.empty() || !zu::tools::UpdateServer::parseFault(faultName, fault))
        return usage();

    // Only this thread takes the stop signals: block them before any server thread exists.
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

    zu::tools::UpdateServer server(manifests);
    server.setFault(fault);
    server.setRequestObserver([&](const zu::tools::UpdateRequest& request) {
        std::lock_guard<std::mutex> lock(logMutex);
        log << zu::tools::UpdateServer::requestToJsonLine(request) << std::endl;
    });
    const int bound = server.start(port);
    if (bound < 0) {
        std::cerr << "zu_update_server: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    if (!portFile.empty())
        std::ofstream(portFile) << bound << "\n";
    std::cerr << "zu_update_server: listening on http://127.0.0.1:" << bound << "\n";

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
