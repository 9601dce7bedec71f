// analytics_server: the local analytics service for end-to-end tests and the demo.
//   analytics_server [--port N] [--control-port M] [--log FILE]
// Serves "/pushData/mobile" and "/getServerTime/java" on 127.0.0.1:N (0: a free port) and
// prints "analytics_server port=N control=M" once it listens. The control port takes
//   GET /control/upload-status?value=500   GET /control/time-status?value=500
//   GET /control/delay?ms=2000             GET /control/down?value=1|0
//   GET /control/server-time?text=...      GET /control/server-time?offset_ms=3600000
//   GET /records (stored records, one per line)
// and keeps serving until SIGINT or SIGTERM.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "tools/analytics_server/analytics_test_server.h"

namespace {

int intParam(const httplib::Request& request, const char* name, int fallback) {
    if (!request.has_param(name))
        return fallback;
    return std::atoi(request.get_param_value(name).c_str());
}

void usage() {
    std::cerr << "usage: analytics_server [--port N] [--control-port M] [--log FILE]\n";
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int controlPort = 0;
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        if (arg == "--port")
            port = std::atoi(argv[++i]);
        else if (arg == "--control-port")
            controlPort = std::atoi(argv[++i]);
        else if (arg == "--log")
            logPath = argv[++i];
        else {
            usage();
            return 2;
        }
    }

    // Block the stop signals before any thread starts so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    zu::analytics::AnalyticsTestServer service;
    service.setRecordLog(logPath);
    if (!service.start(port)) {
        std::cerr << "analytics_server: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }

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
    control.Get("/control/down", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(downMutex);
        const bool ok = service.setDown(intParam(request, "value", 1) != 0);
        response.status = ok ? 200 : 500;
        response.set_content(ok ? "ok" : "cannot bind", "text/plain");
    });
    control.Get("/control/server-time", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.has_param("text"))
            service.setServerTimeText(request.get_param_value("text"));
        else
            service.setServerTimeText(std::nullopt);
        service.setServerTimeOffset(std::chrono::milliseconds(intParam(request, "offset_ms", 0)));
        response.set_content("ok", "text/plain");
    });
    control.Get("/records", [&](const httplib::Request&, httplib::Response& response) {
        std::string lines;
        for (const auto& record : service.records())
            lines += record + "\n";
        response.set_content(lines, "application/x-ndjson");
    });

    const int boundControl = controlPort == 0
                                 ? control.bind_to_any_port("127.0.0.1")
                                 : (control.bind_to_port("127.0.0.1", controlPort) ? controlPort : -1);
    if (boundControl <= 0) {
        std::cerr << "analytics_server: cannot listen on control port " << controlPort << "\n";
        return 1;
    }
    std::thread controlThread([&] { control.listen_after_bind(); });
    if (!zu::analytics::waitUntilRunning(control)) {
        std::cerr << "analytics_server: control server did not start\n";
        control.stop();
        controlThread.join();
        return 1;
    }
    std::printf("analytics_server port=%d control=%d\n", service.port(), boundControl);
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    control.stop();
    controlThread.join();
    {
        std::lock_guard lock(downMutex);
        service.stop();
    }
    return 0;
}
