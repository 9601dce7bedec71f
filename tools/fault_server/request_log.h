#pragma once
// What the test server was asked and what it answered, in arrival order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zu::testserver {

struct RequestRecord {
    size_t index = 0;  // arrival order over all hosts, from 0
    int host = 0;
    std::string method;
    std::string path;    // decoded
    std::string range;   // the "Range" header as sent, "" when absent
    int clientPort = 0;  // the client's end of the connection: one port, one connection
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::steady_clock::time_point arrived;
    // Filled when the reply ends:
    bool completed = false;
    std::chrono::steady_clock::time_point finished;  // after the last byte sent, or the close
    int status = 0;
    int64_t bodyBytesSent = 0;
    std::string fault;  // the rule that acted, "" for a plain reply

    // Returns one JSON object on one line; times count from `origin`. Pure; any thread.
    std::string toJsonLine(std::chrono::steady_clock::time_point origin) const;
};

// Thread-safe log; replies end on the server's connection threads.
class RequestLog {
public:
    using Listener = std::function<void(const RequestRecord&)>;

    // Appends an arriving request and returns its index. Any thread.
    size_t begin(RequestRecord record);
    // Records how the reply of request `index` ended and tells the listener. Any thread.
    void complete(size_t index, int status, int64_t bodyBytesSent, const std::string& fault);
    // Returns a copy of every record. Any thread.
    std::vector<RequestRecord> snapshot() const;
    // Blocks until at least `count` requests arrived or the timeout passed; returns whether
    // they did. Any thread but a server thread.
    bool waitForCount(size_t count, std::chrono::milliseconds timeout) const;
    // Blocks until every arrived request has its reply ended, or the timeout passed. Any thread
    // but a server thread.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;
    // Forgets every record (indices go on counting). Any thread.
    void clear();
    // Sets the function called (on the server thread, outside the lock) for each ended reply.
    void setListener(Listener listener);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RequestRecord> m_records;
    size_t m_firstIndex = 0;  // index of m_records[0]
    size_t m_open = 0;
    Listener m_listener;
};

}  // namespace zu::testserver
