// zu_content_server: the launcher's content server (operation panels) on 127.0.0.1 for tests
// and the demo.
//   zu_content_server --content DIR [--port N] [--fault none|notjson|code|500|empty]
//                     [--log FILE] [--port-file FILE]
// Prints the port, then one JSON line per panel request (query in order, headers) to the log
// file, or to standard output without --log. Ends on SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <pthread.h>

#include "tools/content_server/content_server.h"

namespace {

int usage() {
    std::cerr << "usage: zu_content_server --content DIR [--port N] "
                 "[--fault none|notjson|code|500|empty] [--log FILE] [--port-file FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string content, faultName = "none", logPath, portFile;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (option == "--content")
            content = value;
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
    zu::tools::ContentFault fault;
    if (content.empty() || !zu::tools::ContentServer::parseFault(faultName, fault))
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

    zu::tools::ContentServer server(content);
    server.setFault(fault);
    server.setRequestObserver([&](const zu::tools::UpdateRequest& request) {
        std::lock_guard<std::mutex> lock(logMutex);
        log << zu::tools::UpdateServer::requestToJsonLine(request) << std::endl;
    });
    const int bound = server.start(port);
    if (bound < 0) {
        std::cerr << "zu_content_server: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    if (!portFile.empty())
        std::ofstream(portFile) << bound << "\n";
    std::cerr << "zu_content_server: listening on http://127.0.0.1:" << bound << "\n";

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
