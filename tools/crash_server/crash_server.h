#pragma once
// Local crash server for tests: takes envelopes on POST /api/<project>/envelope/ at
// 127.0.0.1, checks the public key of the auth header and keeps every event it received.
#include "tools/crash_server/envelope_parser.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zu::testserver {

struct ReceivedEvent {
    std::string projectId;
    std::string publicKey;
    nlohmann::json event;  // the payload of an "event" item
};

struct CrashServerOptions {
    std::string publicKey = "publickey0123";
    int status = 200;                         // reply status for accepted requests
    std::chrono::milliseconds replyDelay{0};  // stall before replying (unreachable server)
};

class CrashServer {
public:
    explicit CrashServer(CrashServerOptions options = {});
    ~CrashServer();

    // Listens on 127.0.0.1:`port` (0: any free port). Returns the port, 0 on failure. Starts
    // the server thread; call once.
    int start(int port = 0);

    // Stops listening and ends stalled replies. Idempotent.
    void stop();

    // Returns the DSN of this server for `projectId`. Any thread.
    std::string dsn(const std::string& projectId = "42") const;

    // Returns a copy of the events received so far, in arrival order. Any thread.
    std::vector<ReceivedEvent> events() const;

    // Returns the number of envelope requests seen (accepted or not). Any thread.
    int requestCount() const;

    // Waits until at least `count` events arrived or `timeout` passed. Returns whether they did.
    bool waitForEvents(size_t count, std::chrono::milliseconds timeout) const;

    // Called on the server thread for each accepted event (the tool writes its log with it).
    void setEventCallback(std::function<void(const ReceivedEvent&)> callback);

private:
    CrashServerOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<ReceivedEvent> m_events;
    std::function<void(const ReceivedEvent&)> m_callback;
    int m_requests = 0;
    bool m_stopping = false;
};

// Returns the value of "sentry_key" in an auth header, "" without one. Pure.
std::string authHeaderKey(const std::string& header);

}  // namespace zu::testserver
