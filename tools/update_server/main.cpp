// zu_update_server: the launcher's update server on 127.0.0.1 for tests and the demo.
//   zu_update_server --manifests DIR [--port N] [--fault none|500|empty|notjson|hang]
//                    [--log FILE] [--port-file FILE]
// Prints the port, then one JSON line per request (query in order, headers) to the log file,
// or to standard output without --log. Ends on SIGINT or SIGTERM.
#include <string>

#include "tools/testing/server_main.h"
#include "tools/update_server/update_server.h"

int main(int argc, char** argv) {
    using namespace zu::testserver;
    ServerProgram program("zu_update_server",
                          "--manifests DIR [--port N] [--fault none|500|empty|notjson|hang] [--log FILE] "
                          "[--port-file FILE]");
    if (!program.parse(argc, argv, {"--manifests", "--port", "--fault", "--log", "--port-file"}))
        return ServerProgram::kBadUsage;
    const ServerOptions& options = program.options();
    const auto manifests = program.required("--manifests");
    if (!manifests)
        return ServerProgram::kBadUsage;
    const auto port = program.port();
    if (!port)
        return ServerProgram::kBadUsage;
    UpdateFault fault;
    if (!UpdateServer::parseFault(options.value("--fault", "none"), fault))
        return program.usage("bad fault " + options.value("--fault"));

    LineLog log(options.value("--log"));
    UpdateServer server(*manifests);
    server.setFault(fault);
    server.setRequestObserver(
        [&log](const UpdateRequest& request) { log.write(UpdateServer::requestToJsonLine(request)); });
    return program.serve(server, *port);
}
