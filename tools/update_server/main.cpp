// zu_update_server: the launcher's update server on 127.0.0.1 for tests and the demo.
//   zu_update_server --manifests DIR [--port N] [--fault none|500|empty|notjson|hang]
//                    [--log FILE] [--port-file FILE]
// Prints the port, then one JSON line per request (query in order, headers) to the log file,
// or to standard output without --log. Ends on SIGINT or SIGTERM.
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "tools/update_server/server_program.h"
#include "tools/update_server/update_server.h"

int main(int argc, char** argv) {
    std::map<std::string, std::string> options = {{"--fault", "none"}};
    zu::tools::UpdateFault fault;
    if (!zu::tools::readServerOptions(
            argc, argv, {"--manifests", "--port", "--fault", "--log", "--port-file"}, options) ||
        options["--manifests"].empty() || !zu::tools::UpdateServer::parseFault(options["--fault"], fault)) {
        std::cerr << "usage: zu_update_server --manifests DIR [--port N] "
                     "[--fault none|500|empty|notjson|hang] [--log FILE] [--port-file FILE]\n";
        return 2;
    }
    zu::tools::UpdateServer server(options["--manifests"]);
    server.setFault(fault);
    return zu::tools::serveUntilStopped(server, "zu_update_server", std::atoi(options["--port"].c_str()),
                                        options["--log"], options["--port-file"]);
}
