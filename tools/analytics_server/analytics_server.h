#pragma once
// A local analytics service for tests and the demo: accepts "/pushData/mobile" uploads, decodes
// each batch back into its record texts and keeps them; answers "/getServerTime/java" with a
// settable time. Switches make it fail, stall or go down. Listens on 127.0.0.1 only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace zu::testserver {

// Returns true once `server`'s accept loop runs (started on another thread), false when it has
// not started within five seconds. Blocks; any thread.
bool waitUntilRunning(httplib::Server& server);

// Returns the record texts of an upload body ("data_list=<percent-encoded Base64 of gzip JSON
// array>&gzip=1"), byte-exact as the client wrote them, or nothing when any step fails.
// Pure; any thread.
std::optional<std::vector<std::string>> decodeUploadBody(const std::string& body);

// Returns the element texts of a JSON array, byte-exact, or nothing when `arrayText` is not a
// valid JSON array. Pure; any thread.
std::optional<std::vector<std::string>> splitJsonArray(const std::string& arrayText);

struct ReceivedUpload {
    int replyStatus = 0;               // what the server answered
    std::vector<std::string> records;  // decoded records (empty when the body did not decode)
    std::string contentType;
    std::string body;
};

class AnalyticsServer {
public:
    AnalyticsServer();
    ~AnalyticsServer();
    AnalyticsServer(const AnalyticsServer&) = delete;
    AnalyticsServer& operator=(const AnalyticsServer&) = delete;

    // Binds 127.0.0.1:`port` (0: a free port) and serves on a thread of its own. Returns false
    // when binding fails. Call from the owning thread.
    bool start(int port = 0);
    // Stops serving and joins the thread. Idempotent; owning thread.
    void stop();

    int port() const { return m_port; }
    // Returns "http://127.0.0.1:<port>". Any thread.
    std::string baseUrl() const;

    // Switches, any thread. Upload status other than 200 keeps nothing.
    void setUploadStatus(int status);
    // The next uploads answer these statuses, one each, before the status above applies again.
    void queueUploadStatuses(std::vector<int> statuses);
    void setServerTimeStatus(int status);
    void setDelay(std::chrono::milliseconds delay);
    // Fixed reply text for the server time; nothing: local time now plus the offset.
    void setServerTimeText(std::optional<std::string> text);
    void setServerTimeOffset(std::chrono::milliseconds offset);
    // Appends each stored record as one line to `path` (empty: no log). Any thread.
    void setRecordLog(std::string path);
    // Down closes the listening socket (connections are refused); up binds the same port again.
    // Returns false when the port cannot be bound again. Owning thread.
    bool setDown(bool down);

    // Returns every stored record, in arrival order. Any thread.
    std::vector<std::string> records() const;
    // Returns every upload request seen, stored or not. Any thread.
    std::vector<ReceivedUpload> uploads() const;
    std::size_t serverTimeRequests() const;
    // Returns the headers of the latest server-time request. Any thread.
    std::vector<std::pair<std::string, std::string>> lastServerTimeHeaders() const;
    // Waits until at least `count` records are stored; returns whether that happened in time.
    bool waitForRecords(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until at least `count` uploads reached the server, counted before the delay holds
    // them; returns whether that happened in time. Any thread.
    bool waitForUploadArrivals(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    bool listenOn(int port);
    void stopListening();
    void installHandlers(httplib::Server& server);
    void pause() const;
    std::string serverTimeReply() const;

    std::atomic<int> m_port{0};  // rebound by setDown on the control thread, read anywhere
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recordsChanged;  // also told of each arriving upload
    int m_uploadStatus = 200;
    std::vector<int> m_queuedUploadStatuses;  // consumed from the front
    int m_serverTimeStatus = 200;
    std::chrono::milliseconds m_delay{0};
    std::optional<std::string> m_serverTimeText;
    std::chrono::milliseconds m_serverTimeOffset{0};
    std::string m_recordLogPath;
    std::vector<std::string> m_records;
    std::vector<ReceivedUpload> m_uploads;
    std::size_t m_uploadsArrived = 0;
    std::size_t m_serverTimeRequests = 0;
    std::vector<std::pair<std::string, std::string>> m_lastServerTimeHeaders;
};

}  // namespace zu::testserver
