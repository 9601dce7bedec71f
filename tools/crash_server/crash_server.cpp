/*
 * Runs a local HTTP endpoint that receives crash envelopes, checks the key in the auth header,
 * parses the envelope and stores each event item. One mutex guards the counters, the events, the
 * callback and the stop flag. A condition variable wakes both waitForEvents callers and handlers
 * stalled by the reply delay. start() runs the listener on its own thread, and stop() wakes
 * stalled handlers and joins that thread.
 */
#include "tools/crash_server/crash_server.h"

#include <httplib.h>

#include <sstream>

namespace zu::testserver {

// Returns the text after "sentry_key=" up to the next comma or space, or to the end. Example:
// "Sentry sentry_version=7, sentry_key=abc, sentry_client=x" gives "abc".
std::string authHeaderKey(const std::string& header) {
    const std::string name = "sentry_key=";
    size_t pos = header.find(name);
    if (pos == std::string::npos)
        return {};
    pos += name.size();
    const size_t end = header.find_first_of(", ", pos);
    return header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

CrashServer::CrashServer(CrashServerOptions options)
    : m_options(std::move(options)), m_server(std::make_unique<httplib::Server>()) {
    // The project id is the digits captured by the path pattern and becomes matches[1].
    m_server->Post(
        R"(/api/(\d+)/envelope/)", [this](const httplib::Request& request, httplib::Response& response) {
            // The lock is held for the whole handler, so requests are handled one at a time;
            // wait_for releases it only while stalling.
            std::unique_lock<std::mutex> lock(m_mutex);
            // Counted before the delay and every check, so requestCount includes rejected and
            // stalled requests.
            ++m_requests;
            m_changed.notify_all();
            if (m_options.replyDelay.count() > 0) {
                // Stalls for replyDelay unless stop() sets m_stopping, in which case the request
                // ends at once with 503.
                m_changed.wait_for(lock, m_options.replyDelay, [this] { return m_stopping; });
                if (m_stopping) {
                    response.status = 503;
                    return;
                }
            }
            const std::string key = authHeaderKey(request.get_header_value("X-Sentry-Auth"));
            if (key != m_options.publicKey) {
                response.status = 401;
                response.set_content(R"({"detail":"bad key"})", "application/json");
                return;
            }
            const auto envelope = parseEnvelope(request.body);
            if (!envelope) {
                response.status = 400;
                response.set_content(R"({"detail":"bad envelope"})", "application/json");
                return;
            }
            // Events are gathered first, so one bad event payload rejects the whole envelope with
            // 400 and stores none of its events. Items of other types are skipped.
            std::vector<ReceivedEvent> received;
            for (const auto& item : envelope->items) {
                if (item.header.value("type", "") != "event")
                    continue;
                auto event = nlohmann::json::parse(item.payload, nullptr, false);
                if (event.is_discarded() || !event.is_object()) {
                    response.status = 400;
                    return;
                }
                received.push_back({request.matches[1].str(), key, std::move(event)});
            }
            // The callback runs on the server thread while m_mutex is held. Since std::mutex is
            // not recursive, the callback must not call events(), requestCount() or the other
            // locking members.
            for (auto& event : received) {
                if (m_callback)
                    m_callback(event);
                m_events.push_back(std::move(event));
            }
            m_changed.notify_all();
            // The reply body carries the envelope header's event_id, or "" when the header has
            // none.
            response.status = m_options.status;
            response.set_content(nlohmann::json{{"id", envelope->header.value("event_id", "")}}.dump(),
                                 "application/json");
        });
}

CrashServer::~CrashServer() {
    stop();
}

// bind_to_any_port returns the chosen port or -1, and a failed bind_to_port is mapped to -1; both
// cases end in returning 0.
int CrashServer::start(int port) {
    if (port == 0)
        port = m_server->bind_to_any_port("127.0.0.1");
    else if (!m_server->bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0)
        return 0;
    m_port = port;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server that runs: wait until it does.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_port;
}

// m_stopping is never cleared, so after stop() any delayed handler replies 503 at once. Calling
// stop() before start() is harmless because the thread is not joinable.
void CrashServer::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // Wakes handlers stalled in the delay so they can finish before the listener stops.
    m_changed.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string CrashServer::dsn(const std::string& projectId) const {
    return "http://" + m_options.publicKey + "@127.0.0.1:" + std::to_string(m_port) + "/" + projectId;
}

std::vector<ReceivedEvent> CrashServer::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

int CrashServer::requestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// The handler's notify_all after storing events wakes this wait, and the predicate is checked
// again each time it wakes.
bool CrashServer::waitForEvents(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
}

void CrashServer::setEventCallback(std::function<void(const ReceivedEvent&)> callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

}  // namespace zu::testserver
