// zu_content_server: the launcher's content server (operation panels) on 127.0.0.1 for tests
// and the demo.
//   zu_content_server --content DIR [--port N] [--fault none|notjson|code|500|empty]
//                     [--log FILE] [--port-file FILE]
// Prints the port, then one JSON line per panel request (query in order, headers) to the log
// file, or to standard output without --log. Ends on SIGINT or SIGTERM.
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "tools/content_server/content_server.h"
#include "tools/testing/server_main.h"
#include "tools/update_server/update_server.h"

namespace {

int usage(const std::string& problem) {
    std::cerr << "zu_content_server: " << problem << "\n"
              << "usage: zu_content_server --content DIR [--port N] "
                 "[--fault none|notjson|code|500|empty] [--log FILE] [--port-file FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zu::testserver;
    // Only this thread takes the stop signals: blocked before any server thread exists.
    StopSignals stopSignals;
    std::string problem;
    const auto options = ServerOptions::parse(
        argc, argv, {"--content", "--port", "--fault", "--log", "--port-file"}, &problem);
    if (!options)
        return usage(problem);
    const std::string content = options->value("--content");
    if (content.empty())
        return usage("--content is required");
    const auto port = options->number("--port", 0, 0, 65535);
    if (!port)
        return usage("bad port " + options->value("--port"));
    ContentFault fault;
    if (!ContentServer::parseFault(options->value("--fault", "none"), fault))
        return usage("bad fault " + options->value("--fault"));

    const std::string logPath = options->value("--log");
    std::ofstream logFile;
    if (!logPath.empty())
        logFile.open(logPath, std::ios::app);
    std::ostream& log = logPath.empty() ? std::cout : logFile;
    std::mutex logMutex;

    ContentServer server(content);
    server.setFault(fault);
    server.setRequestObserver([&](const UpdateRequest& request) {
        std::lock_guard<std::mutex> lock(logMutex);
        log << UpdateServer::requestToJsonLine(request) << std::endl;
    });
    const int bound = server.start(static_cast<int>(*port));
    if (bound < 0) {
        std::cerr << "zu_content_server: cannot listen on 127.0.0.1:" << *port << "\n";
        return 1;
    }
    const std::string portFile = options->value("--port-file");
    if (!portFile.empty() && !writePortFile(portFile, bound)) {
        std::cerr << "zu_content_server: cannot write " << portFile << "\n";
        return 1;
    }
    std::cerr << "zu_content_server: listening on http://127.0.0.1:" << bound << "\n";

    stopSignals.wait();
    server.stop();
    return 0;
}
