// zu_content_server: the launcher's content server (operation panels) on 127.0.0.1 for tests
// and the demo.
//   zu_content_server --content DIR [--port N] [--fault none|notjson|code|500|empty]
//                     [--log FILE] [--port-file FILE]
// Prints the port, then one JSON line per panel request (query in order, headers) to the log
// file, or to standard output without --log. Ends on SIGINT or SIGTERM.
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "tools/content_server/content_server.h"
#include "tools/update_server/server_program.h"

int main(int argc, char** argv) {
    std::map<std::string, std::string> options = {{"--fault", "none"}};
    zu::tools::ContentFault fault;
    if (!zu::tools::readServerOptions(argc, argv, {"--content", "--port", "--fault", "--log", "--port-file"},
                                      options) ||
        options["--content"].empty() || !zu::tools::ContentServer::parseFault(options["--fault"], fault)) {
        std::cerr << "usage: zu_content_server --content DIR [--port N] "
                     "[--fault none|notjson|code|500|empty] [--log FILE] [--port-file FILE]\n";
        return 2;
    }
    zu::tools::ContentServer server(options["--content"]);
    server.setFault(fault);
    return zu::tools::serveUntilStopped(server, "zu_content_server", std::atoi(options["--port"].c_str()),
                                        options["--log"], options["--port-file"]);
}
