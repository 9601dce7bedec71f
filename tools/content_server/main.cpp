// zu_content_server: the launcher's content server (operation panels) on 127.0.0.1 for tests
// and the demo.
//   zu_content_server --content DIR [--port N] [--fault none|notjson|code|500|empty]
//                     [--log FILE] [--port-file FILE]
// Prints the port, then one JSON line per panel request (query in order, headers) to the log
// file, or to standard output without --log. Ends on SIGINT or SIGTERM.
#include <string>

#include "tools/content_server/content_server.h"
#include "tools/testing/server_main.h"
#include "tools/update_server/update_server.h"

int main(int argc, char** argv) {
    using namespace zu::testserver;
    ServerProgram program("zu_content_server",
                          "--content DIR [--port N] [--fault none|notjson|code|500|empty] [--log FILE] "
                          "[--port-file FILE]");
    if (!program.parse(argc, argv, {"--content", "--port", "--fault", "--log", "--port-file"}))
        return ServerProgram::kBadUsage;
    const ServerOptions& options = program.options();
    const auto content = program.required("--content");
    if (!content)
        return ServerProgram::kBadUsage;
    const auto port = program.port();
    if (!port)
        return ServerProgram::kBadUsage;
    ContentFault fault;
    if (!ContentServer::parseFault(options.value("--fault", "none"), fault))
        return program.usage("bad fault " + options.value("--fault"));

    LineLog log(options.value("--log"));
    ContentServer server(*content);
    server.setFault(fault);
    server.setRequestObserver(
        [&log](const UpdateRequest& request) { log.write(UpdateServer::requestToJsonLine(request)); });
    return program.serve(server, *port);
}
