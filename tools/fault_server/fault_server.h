#pragma once
// A local HTTP/1.1 file server for tests that misbehaves on request: single byte ranges,
// 200 instead of 206, short replies, dropped connections, stalls, error pages, replies in
// small pieces, slow headers, throttling, several hosts over one folder, and a request log.
// It listens on 127.0.0.1 only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/fault_server/concurrency_gauge.h"
#include "tools/fault_server/fault_rule.h"
#include "tools/fault_server/request_log.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace zu::testserver {

class FaultServer {
public:
    struct Options {
        size_t connectionThreadsPerHost = 32;      // connections served at once per host
        std::chrono::seconds keepAliveTimeout{2};  // idle keep-alive connections close after this
    };

    explicit FaultServer(std::filesystem::path root);
    FaultServer(std::filesystem::path root, Options options);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    // Starts `hostCount` hosts on free ports; returns whether all listen. Owning thread; after
    // stop() it may start again (on new ports).
    bool start(size_t hostCount = 1);
    // Starts one host per port (0 chooses a free one); returns whether all listen.
    bool start(const std::vector<int>& ports);
    // Stops every host, cutting stalls and delays short, and joins every server thread.
    // Idempotent; owning thread.
    void stop();

    // Returns the number of started hosts. Any thread while started.
    size_t hostCount() const;
    // Returns the port of a host. Any thread while started.
    int port(size_t host = 0) const;
    // Returns "http://127.0.0.1:PORT" of a host. Any thread while started.
    std::string baseUrl(size_t host = 0) const;
    // Returns baseUrl(host) + path; path starts with '/'. Any thread while started.
    std::string url(const std::string& path, size_t host = 0) const;

    // Adds a fault rule (see FaultRule). Any thread.
    void addRule(const FaultRule& rule);
    // Drops every rule. Any thread.
    void clearRules();

    // The request log, in arrival order over all hosts. Any thread.
    RequestLog& log();
    // Returns a copy of the records whose path is `path`. Any thread.
    std::vector<RequestRecord> requestsFor(const std::string& path) const;

    // Connections open at once, over all hosts (a connection counts until the server sees it
    // close). Any thread.
    const ConcurrencyGauge& connections() const;
    // Requests being answered at once, from arrival to the last body byte. Any thread.
    const ConcurrencyGauge& activeRequests() const;
    // Starts both maxima afresh. Any thread.
    void resetConcurrency();

    // Returns when the server started, the origin of the log's times. Any thread.
    std::chrono::steady_clock::time_point startedAt() const;

private:
    struct Host;
    struct Reply;

    void handle(int host, const httplib::Request& request, httplib::Response& response);
    Reply planReply(const std::string& method, const std::string& path, const std::string& range,
                    const FaultRule& rule) const;
    // Sleeps unless the server stops meanwhile; returns false when it stopped.
    bool pause(std::chrono::nanoseconds duration);
    bool stopping() const;

    const std::filesystem::path m_root;
    const Options m_options;
    std::vector<std::unique_ptr<Host>> m_hosts;
    FaultRuleSet m_rules;
    mutable RequestLog m_log;
    ConcurrencyGauge m_connections;
    ConcurrencyGauge m_activeRequests;
    std::chrono::steady_clock::time_point m_startedAt = std::chrono::steady_clock::now();

    std::atomic<bool> m_stopping{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
};

}  // namespace zu::testserver
