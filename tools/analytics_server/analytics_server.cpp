/*
 * Serves two local HTTP endpoints on a background thread for tests. Uploads are decoded from a
 * form body through percent-decoding, Base64, optional gzip and a JSON array split into record
 * texts. The server-time endpoint answers with fixed text or the shifted local time. The handlers
 * run on httplib's threads and share every switch and result with the control thread under
 * m_mutex. m_recordsChanged wakes waiters when records are stored and when uploads arrive.
 * listenOn() and stopListening() own the server and its thread and must only be called from the
 * owning thread.
 */
#include "tools/analytics_server/analytics_server.h"

#include <httplib.h>

#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

#include "analytics/upload_body.h"

namespace zu::testserver {
namespace {

constexpr char kUploadPath[] = "/pushData/mobile";
constexpr char kServerTimePath[] = "/getServerTime/java";

// These are the four whitespace characters that JSON allows.
bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Trims the half-open range [begin, end). An all-space range yields "".
std::string trimmed(const std::string& text, std::size_t begin, std::size_t end) {
    while (begin < end && isJsonSpace(text[begin]))
        ++begin;
    while (end > begin && isJsonSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Returns the value of `name` in an x-www-form-urlencoded body, still encoded.
std::optional<std::string> formField(const std::string& body, const std::string& name) {
    // `start <= size` lets the final pair after a trailing '&' be examined too. Example:
    // "a=1&gzip=1" with name "gzip" skips "a=1" and returns "1".
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        // Only the text before the first '=' must equal the name, so the value itself may contain
        // '='. The first matching pair wins.
        if (equals != std::string::npos && pair.compare(0, equals, name) == 0 && equals == name.size()) {
            return pair.substr(equals + 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> splitJsonArray(const std::string& arrayText) {
    // Validating first lets the scan below assume well-formed JSON. nullptr and false ask nlohmann
    // not to throw.
    const auto parsed = nlohmann::json::parse(arrayText, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return std::nullopt;
    std::vector<std::string> elements;
    // The input is a valid array, so its first non-space character is this '['.
    const std::size_t open = arrayText.find('[');
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    std::size_t elementStart = open + 1;
    for (std::size_t i = open; i < arrayText.size(); ++i) {
        const char c = arrayText[i];
        // Characters inside strings never change depth or split elements. The escape flag keeps \"
        // from ending a string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The opening '[' raises depth to 1, so only commas at depth 1 separate top-level
            // elements.
            ++depth;
        } else if (c == ']' || c == '}') {
            // The closing bracket of the array itself ends the scan. For "[]" the last range is
            // empty and nothing is added.
            if (--depth == 0) {
                std::string last = trimmed(arrayText, elementStart, i);
                if (!last.empty())
                    elements.push_back(std::move(last));
                break;
            }
        } else if (c == ',' && depth == 1) {
            // Elements keep their exact bytes apart from surrounding whitespace. [1, {"a":[2,3]},
            // "x,y"] gives 1, {"a":[2,3]} and "x,y".
            elements.push_back(trimmed(arrayText, elementStart, i));
            elementStart = i + 1;
        }
    }
    return elements;
}

std::optional<std::vector<std::string>> decodeUploadBody(const std::string& body) {
    const auto field = formField(body, "data_list");
    if (!field)
        return std::nullopt;
    const auto base64 = analytics::percentDecode(*field);
    if (!base64)
        return std::nullopt;
    const auto packed = analytics::base64Decode(*base64);
    if (!packed)
        return std::nullopt;
    // Without gzip=1 the decoded bytes are taken to be the JSON text itself.
    std::optional<std::string> json = *packed;
    // Only the exact value "1" turns decompression on.
    if (formField(body, "gzip") == std::optional<std::string>("1"))
        json = analytics::gzipDecompress(*packed);
    if (!json)
        return std::nullopt;
    return splitJsonArray(*json);
}

bool waitUntilRunning(httplib::Server& server) {
    // A stop() that comes before the accept loop runs would be lost; the socket is bound
    // already, so clients may connect meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

AnalyticsServer::AnalyticsServer() = default;

AnalyticsServer::~AnalyticsServer() {
    // Stopping joins the serving thread before the members it uses are destroyed.
    stop();
}

bool AnalyticsServer::start(int port) {
    return listenOn(port);
}

void AnalyticsServer::stop() {
    stopListening();
}

std::string AnalyticsServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

bool AnalyticsServer::listenOn(int port) {
    // Any previous server is torn down first, so at most one server and one thread exist.
    stopListening();
    auto server = std::make_unique<httplib::Server>();
    // Handlers are installed before binding, so requests from a client that connects early still
    // find routes.
    installHandlers(*server);
    int bound = port;
    if (port == 0) {
        // Port 0 lets the system choose; the chosen port is returned and stored so that setDown
        // can rebind the same one.
        bound = server->bind_to_any_port("127.0.0.1");
        if (bound <= 0)
            return false;
    } else if (!server->bind_to_port("127.0.0.1", port)) {
        return false;
    }
    m_port = bound;
    m_server = std::move(server);
    httplib::Server* raw = m_server.get();
    // The raw pointer stays valid because stopListening() joins this thread before it resets
    // m_server.
    m_thread = std::thread([raw] { raw->listen_after_bind(); });
    if (waitUntilRunning(*raw))
        return true;
    // The server is torn down so a failed start leaves no thread behind.
    stopListening();
    return false;
}

void AnalyticsServer::stopListening() {
    if (!m_server)
        return;
    // stop() must come before join(): listen_after_bind() only returns after stop(), so joining
    // first would block forever.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

bool AnalyticsServer::setDown(bool down) {
    if (down) {
        stopListening();
        return true;
    }
    // m_port is kept after stopListening(), so bringing the server up again binds the port it had
    // before.
    return m_server ? true : listenOn(m_port);
}

void AnalyticsServer::setUploadStatus(int status) {
    std::lock_guard lock(m_mutex);
    m_uploadStatus = status;
}

void AnalyticsServer::queueUploadStatuses(std::vector<int> statuses) {
    std::lock_guard lock(m_mutex);
    m_queuedUploadStatuses.insert(m_queuedUploadStatuses.end(), statuses.begin(), statuses.end());
}

void AnalyticsServer::setServerTimeStatus(int status) {
    std::lock_guard lock(m_mutex);
    m_serverTimeStatus = status;
}

void AnalyticsServer::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_delay = delay;
}

void AnalyticsServer::setServerTimeText(std::optional<std::string> text) {
    std::lock_guard lock(m_mutex);
    m_serverTimeText = std::move(text);
}

void AnalyticsServer::setServerTimeOffset(std::chrono::milliseconds offset) {
    std::lock_guard lock(m_mutex);
    m_serverTimeOffset = offset;
}

void AnalyticsServer::setRecordLog(std::string path) {
    std::lock_guard lock(m_mutex);
    m_recordLogPath = std::move(path);
}

std::vector<std::string> AnalyticsServer::records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<ReceivedUpload> AnalyticsServer::uploads() const {
    std::lock_guard lock(m_mutex);
    return m_uploads;
}

std::size_t AnalyticsServer::serverTimeRequests() const {
    std::lock_guard lock(m_mutex);
    return m_serverTimeRequests;
}

std::vector<std::pair<std::string, std::string>> AnalyticsServer::lastServerTimeHeaders() const {
    std::lock_guard lock(m_mutex);
    return m_lastServerTimeHeaders;
}

bool AnalyticsServer::waitForRecords(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_recordsChanged.wait_for(lock, timeout, [&] { return m_records.size() >= count; });
}

bool AnalyticsServer::waitForUploadArrivals(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_recordsChanged.wait_for(lock, timeout, [&] { return m_uploadsArrived >= count; });
}

void AnalyticsServer::pause() const {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(m_mutex);
        // The delay is copied under the lock and slept on outside it, so other requests and
        // switches are not blocked while one request stalls.
        delay = m_delay;
    }
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay);
}

std::string AnalyticsServer::serverTimeReply() const {
    std::lock_guard lock(m_mutex);
    if (m_serverTimeText)
        return *m_serverTimeText;
    using namespace std::chrono;
    // Example: ms = 1234 gives seconds = 1 and a millisecond field of "234".
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() +
                       m_serverTimeOffset.count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

void AnalyticsServer::installHandlers(httplib::Server& server) {
    server.Post(kUploadPath, [this](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(m_mutex);
            ++m_uploadsArrived;
            m_recordsChanged.notify_all();
        }
        pause();
        ReceivedUpload upload;
        upload.body = request.body;
        upload.contentType = request.get_header_value("Content-Type");
        // Decoding happens outside the lock, which keeps slow input from blocking other requests.
        auto records = decodeUploadBody(request.body);
        std::lock_guard lock(m_mutex);
        upload.replyStatus = m_uploadStatus;
        // A queued status is consumed by every upload, including one whose body then fails to
        // decode.
        if (!m_queuedUploadStatuses.empty()) {
            upload.replyStatus = m_queuedUploadStatuses.front();
            m_queuedUploadStatuses.erase(m_queuedUploadStatuses.begin());
        }
        // A body that does not decode always gets 400, whatever status was set or queued.
        if (!records)
            upload.replyStatus = 400;
        if (records)
            upload.records = *records;
        // Records are logged and stored only on 200. Here records is known to be present, because
        // a failed decode has already changed the status to 400.
        if (upload.replyStatus == 200) {
            if (!m_recordLogPath.empty()) {
                std::ofstream log(m_recordLogPath, std::ios::app | std::ios::binary);
                for (const auto& record : *records)
                    log << record << '\n';
            }
            m_records.insert(m_records.end(), records->begin(), records->end());
            m_recordsChanged.notify_all();
        }
        response.status = upload.replyStatus;
        response.set_content(upload.replyStatus == 200 ? "{\"code\":0}" : "{\"code\":1}", "application/json");
        // Every request is kept, whether or not its records were stored.
        m_uploads.push_back(std::move(upload));
    });
    const auto serverTime = [this](const httplib::Request& request, httplib::Response& response) {
        // The request is counted only after the delay, so serverTimeRequests does not include
        // requests that are still stalled.
        pause();
        int status;
        {
            std::lock_guard lock(m_mutex);
            ++m_serverTimeRequests;
            m_lastServerTimeHeaders.assign(request.headers.begin(), request.headers.end());
            status = m_serverTimeStatus;
        }
        response.status = status;
        // serverTimeReply() takes m_mutex itself, so it is called only after the scoped lock above
        // has been released.
        response.set_content(status == 200 ? serverTimeReply() : std::string("error"), "text/plain");
    };
    // GET and POST share one handler and one set of counters.
    server.Get(kServerTimePath, serverTime);
    server.Post(kServerTimePath, serverTime);
}

}  // namespace zu::testserver
