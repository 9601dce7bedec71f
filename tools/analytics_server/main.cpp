// zu_analytics_server: the local analytics service for end-to-end tests and the demo.
//   zu_analytics_server [--port N] [--control-port M] [--log FILE]
// Serves "/pushData/mobile" and "/getServerTime/java" on 127.0.0.1:N (0: a free port) and
// prints "zu_analytics_server port=N control=M" once it listens. The control port takes
//   GET /control/upload-status?value=500   GET /control/time-status?value=500
//   GET /control/delay?ms=2000             GET /control/down?value=1|0
//   GET /control/server-time?text=...      GET /control/server-time?offset_ms=3600000
//   GET /records (stored records, one per line)
// and keeps serving until SIGINT or SIGTERM.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tools/analytics_server/analytics_server.h"
#include "tools/testing/server_main.h"

namespace {

// A missing parameter gives `fallback`. Present text goes through atoi, so non-numeric text
// becomes 0 and nothing checks the range.
int intParam(const httplib::Request& request, const char* name, int fallback) {
    if (!request.has_param(name))
        return fallback;
    return std::atoi(request.get_param_value(name).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zu::testserver;
    ServerProgram program("zu_analytics_server", "[--port N] [--control-port M] [--log FILE]");
    // A usage error returns kBadUsage before anything binds.
    if (!program.parse(argc, argv, {"--port", "--control-port", "--log"}))
        return ServerProgram::kBadUsage;
    const auto port = program.port();
    if (!port)
        return ServerProgram::kBadUsage;
    // Defaults to 0, meaning a free port, and accepts 0 to 65535; out of range or non-numeric
    // input ends in a usage message.
    const auto controlPort = program.options().number("--control-port", 0, 0, 65535);
    if (!controlPort)
        return program.usage("bad port " + program.options().value("--control-port"));

    AnalyticsServer service;
    // Called before start so the first stored record already reaches the log file.
    service.setRecordLog(program.options().value("--log"));
    if (!service.start(*port))
        return program.fail("cannot listen on 127.0.0.1:" + std::to_string(*port));

    std::mutex downMutex;  // setDown belongs to one thread at a time
    httplib::Server control;
    control.Get("/control/upload-status", [&](const httplib::Request& request, httplib::Response& response) {
        service.setUploadStatus(intParam(request, "value", 200));
        response.set_content("ok", "text/plain");
    });
    control.Get("/control/time-status", [&](const httplib::Request& request, httplib::Response& response) {
        service.setServerTimeStatus(intParam(request, "value", 200));
        response.set_content("ok", "text/plain");
    });
    control.Get("/control/delay", [&](const httplib::Request& request, httplib::Response& response) {
        service.setDelay(std::chrono::milliseconds(intParam(request, "ms", 0)));
        response.set_content("ok", "text/plain");
    });
    // A missing value means down. A failed rebind answers 500 "cannot bind", so a caller can tell
    // the port was lost.
    control.Get("/control/down", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(downMutex);
        const bool ok = service.setDown(intParam(request, "value", 1) != 0);
        response.status = ok ? 200 : 500;
        response.set_content(ok ? "ok" : "cannot bind", "text/plain");
    });
    // Every call sets both fields: without text the override is cleared, and without offset_ms the
    // offset returns to 0. So offset_ms=3600000 alone also drops an earlier text.
    control.Get("/control/server-time", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.has_param("text"))
            service.setServerTimeText(request.get_param_value("text"));
        else
            service.setServerTimeText(std::nullopt);
        service.setServerTimeOffset(std::chrono::milliseconds(intParam(request, "offset_ms", 0)));
        response.set_content("ok", "text/plain");
    });
    // Stored records, each followed by a newline, so an empty store gives an empty body.
    control.Get("/records", [&](const httplib::Request&, httplib::Response& response) {
        std::string lines;
        for (const auto& record : service.records())
            lines += record + "\n";
        response.set_content(lines, "application/x-ndjson");
    });

    // Port 0 lets the library pick a free port. A fixed port is echoed back on success and becomes
    // -1 on failure, so one `<= 0` test covers both cases.
    const int boundControl =
        *controlPort == 0 ? control.bind_to_any_port("127.0.0.1")
                          : (control.bind_to_port("127.0.0.1", int(*controlPort)) ? int(*controlPort) : -1);
    if (boundControl <= 0)
        return program.fail("cannot listen on control port " + std::to_string(*controlPort));
    std::thread controlThread([&] { control.listen_after_bind(); });
    // If the control server never comes up, it is stopped and its thread joined before exiting, so
    // no thread is left running at exit.
    if (!waitUntilRunning(control)) {
        control.stop();
        controlThread.join();
        return program.fail("control server did not start");
    }
    // Printed only after both servers listen; spawning tests parse exactly this line to learn the
    // two ports.
    std::printf("zu_analytics_server port=%d control=%d\n", service.port(), boundControl);
    std::fflush(stdout);

    // The control server is stopped and joined first, so no /control/down handler is left running.
    // The lock then keeps service.stop from overlapping any setDown still under way.
    program.waitForStop();
    control.stop();
    controlThread.join();
    {
        std::lock_guard lock(downMutex);
        service.stop();
    }
    return 0;
}
