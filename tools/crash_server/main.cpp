// zu_crash_server: the local crash server as a program, for end-to-end runs.
//   zu_crash_server [--port N] [--key KEY] [--status CODE] [--delay-ms MS] [--port-file FILE] [--log FILE]
// Writes each received event as one JSON line to the log file (or standard output) and runs
// until SIGTERM or SIGINT.
#include <string>

#include "tools/crash_server/crash_server.h"
#include "tools/testing/server_main.h"

int main(int argc, char** argv) {
    using namespace zu::testserver;
    ServerProgram program(
        "zu_crash_server",
        "[--port N] [--key KEY] [--status CODE] [--delay-ms MS] [--port-file FILE] [--log FILE]");
    if (!program.parse(argc, argv, {"--port", "--key", "--status", "--delay-ms", "--port-file", "--log"}))
        return ServerProgram::kBadUsage;
    const ServerOptions& options = program.options();
    const auto port = program.port();
    if (!port)
        return ServerProgram::kBadUsage;
    const auto status = options.number("--status", CrashServerOptions().status, 100, 599);
    const auto delayMs = options.number("--delay-ms", 0, 0, 3600 * 1000);
    if (!status || !delayMs)
        return program.usage("bad number");
    CrashServerOptions serverOptions;
    serverOptions.publicKey = options.value("--key", serverOptions.publicKey);
    serverOptions.status = static_cast<int>(*status);
    serverOptions.replyDelay = std::chrono::milliseconds(*delayMs);

    LineLog log(options.value("--log"));
    CrashServer server(serverOptions);
    server.setEventCallback([&log](const ReceivedEvent& event) {
        const nlohmann::json line = {
            {"project", event.projectId}, {"key", event.publicKey}, {"event", event.event}};
        log.write(line.dump());
    });
    return program.serve(server, *port);
}
