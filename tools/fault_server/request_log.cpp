/*
 * RequestLog keeps every request record in arrival order behind one mutex. begin appends a record,
 * gives it an index and counts it as open. complete fills in how the reply ended, closes it, and
 * hands a copy to the listener after releasing the lock. The condition variable is notified by
 * begin and complete and wakes waitForCount and waitUntilIdle. clear drops the records but
 * advances m_firstIndex, so indices keep rising. toJsonLine renders one record as a single JSON
 * line for the listener.
 */
#include "tools/fault_server/request_log.h"

#include <nlohmann/json.hpp>

namespace zu::testserver {

std::string RequestRecord::toJsonLine(std::chrono::steady_clock::time_point origin) const {
    nlohmann::json headerObject = nlohmann::json::object();
    for (const auto& [name, value] : headers)
        headerObject[name] = value;
    using Millis = std::chrono::duration<double, std::milli>;
    // This is fractional milliseconds since origin: a request arriving 1.5 ms after origin logs
    // timeMs 1.5.
    const double ms = Millis(arrived - origin).count();
    // An unfinished record has no meaningful finished time, so it reports 0 instead.
    const double durationMs = completed ? Millis(finished - arrived).count() : 0.0;
    const nlohmann::json line = {
        {"index", index},   {"host", host},
        {"method", method}, {"path", path},
        {"range", range},   {"headers", headerObject},
        {"timeMs", ms},     {"durationMs", durationMs},
        {"status", status}, {"bodyBytesSent", bodyBytesSent},
        {"fault", fault},   {"completed", completed},
    };
    // Paths come from the network: never let odd bytes stop the log.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

size_t RequestLog::begin(RequestRecord record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The index continues past cleared records. After three records are cleared, m_firstIndex is 3
    // and the next request gets index 3, not 0.
    record.index = m_firstIndex + m_records.size();
    m_records.push_back(std::move(record));
    ++m_open;
    // This wakes waitForCount.
    m_changed.notify_all();
    return m_records.back().index;
}

void RequestLog::complete(size_t index, int status, int64_t bodyBytesSent, const std::string& fault) {
    RequestRecord finished;
    Listener listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The open count drops even for a cleared record, so waitUntilIdle still sees replies that
        // began before clear() end.
        --m_open;
        m_changed.notify_all();
        // For example, with m_firstIndex 3 a completion for index 1 records nothing and does not
        // call the listener.
        if (index < m_firstIndex)
            return;  // cleared meanwhile
        // The index is mapped into the vector: index 4 with m_firstIndex 3 is m_records[1].
        RequestRecord& record = m_records.at(index - m_firstIndex);
        record.completed = true;
        record.finished = std::chrono::steady_clock::now();
        record.status = status;
        record.bodyBytesSent = bodyBytesSent;
        record.fault = fault;
        // The record and the listener are copied under the lock, so the listener runs unlocked and
        // may call back into the log without blocking on m_mutex.
        finished = record;
        listener = m_listener;
    }
    if (listener)
        listener(finished);
}

std::vector<RequestRecord> RequestLog::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

bool RequestLog::waitForCount(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts only the records held now, so after clear() it waits for requests that arrived since
    // then.
    return m_changed.wait_for(lock, timeout, [&] { return m_records.size() >= count; });
}

bool RequestLog::waitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_open == 0; });
}

void RequestLog::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_open is left alone, so replies still in flight keep waitUntilIdle blocked until they
    // complete.
    m_firstIndex += m_records.size();
    m_records.clear();
}

void RequestLog::setListener(Listener listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A complete() that already copied the old listener still calls it once after this returns.
    m_listener = std::move(listener);
}

}  // namespace zu::testserver
