#include "launcher/update/transfer/http_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include "launcher/foundation/winsignal/spare_threads.h"
#include "launcher/update/transfer/http_connection_pool.h"
#include "platform/loopback.h"

namespace zu {

namespace http_client_detail {

// Everything the request thread touches. The owner may be destroyed from inside one of its
// own signals on that thread; from then on the thread only uses this record.
struct Request {
    HttpClient* owner = nullptr;  // callable while `closing` is clear
    HttpClient::Options options;
    std::string url;
    int64_t from = 0;
    int64_t to = -1;

    std::atomic<bool> cancelled{false};
    std::atomic<bool> closing{false};  // the owner is going: no signal may go out any more
    std::mutex waitMutex;              // pairs with `wake`: the pause before the retry, the
    std::condition_variable wake;      // wait for a slow receiver, and cancel

    std::atomic<int64_t> bytesInFlight{0};  // handed out, not yet reported handled

    // Request thread only.
    int64_t bytesReceived = 0;  // range bytes handed out by dataReceived
    bool canceledEmitted = false;

    // Runs started and not yet ended (a request made again from inside the earlier run's own
    // signal overlaps it); guarded by waitMutex, each end signalled through `wake`.
    int activeRuns = 0;
};

}  // namespace http_client_detail

namespace {
// The request whose run the calling thread is in, if any.
thread_local const http_client_detail::Request* t_runningRequest = nullptr;
}  // namespace

namespace {

using Request = http_client_detail::Request;
using Options = HttpClient::Options;

// One libcurl transfer of a range, as its callbacks see it.
struct Transfer {
    explicit Transfer(Request& owner) : request(owner) {}

    Request& request;
    CURL* handle = nullptr;
    bool isRange = false;
    int64_t from = 0;
    int64_t skip = 0;  // leading body bytes before the range (a 200 reply that ignored it)
    int64_t want = 0;  // bytes of the range not yet handed out
    bool statusKnown = false;
    bool statusOk = false;
    bool rangeMismatch = false;  // a 206 for other bytes than asked: nothing of it was used
    std::vector<char> chunk;     // the bytes handed out last; its storage serves every chunk
};

// The first byte and the file's length (-1: "*") of a "bytes first-last/length" value.
struct ContentRange {
    int64_t first = -1;
    int64_t last = -1;
    int64_t length = -1;
};

std::optional<ContentRange> parseContentRange(const char* text) {
    ContentRange r;
    long long first = 0;
    long long last = 0;
    char tail[32] = {};
    if (std::sscanf(text, " bytes %lld-%lld/%31s", &first, &last, tail) != 3)
        return std::nullopt;
    r.first = first;
    r.last = last;
    if (std::strcmp(tail, "*") != 0) {
        char* end = nullptr;
        errno = 0;
        const long long length = std::strtoll(tail, &end, 10);
        if (errno != 0 || end == tail || *end != '\0' || length <= 0)
            return std::nullopt;
        r.length = length;
    }
    if (r.first < 0 || r.last < r.first || (r.length >= 0 && r.last >= r.length))
        return std::nullopt;
    return r;
}

// How many leading bytes of a 206 reply to drop so that what follows starts at `from`, or
// nothing when the reply cannot serve the range (it starts after `from`, its file ends before
// `to`, or it says nothing usable about where it starts). A reply that ends early is a short
// reply like any other.
std::optional<int64_t> bytesBeforeRange(CURL* handle, int64_t from, int64_t to) {
    struct curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
        return std::nullopt;
    const std::optional<ContentRange> range = parseContentRange(header->value);
    if (!range || range->first > from || range->last < from || (range->length >= 0 && range->length <= to))
        return std::nullopt;
    return from - range->first;
}

// Emits a signal of the owner unless it is going; returns whether it is still there after.
template <class... Args, class... Values>
bool emitFromRequest(HttpClient* owner, std::atomic<bool>& closing,
                     winSignal::Signal<Args...> HttpClient::*signal, const Values&... values) {
    if (closing.load())
        return false;
    (owner->*signal).Emit(values...);
    return !closing.load();
}

// Sends the transfer through a local debugging proxy when the marker file is in the working
// folder (certificate checks stay on: the debugging proxy's own root has to be trusted). Else
// libcurl takes the environment's proxy, except for this machine: a proxy would fetch a
// loopback address from its own machine, and a plain-http one in the open.
void applyProxy(CURL* handle, const std::string& url) {
    std::error_code ec;
    if (std::filesystem::exists("enableCurlProxy", ec) && !ec) {
        curl_easy_setopt(handle, CURLOPT_PROXY, "127.0.0.1");
        curl_easy_setopt(handle, CURLOPT_PROXYPORT, 8888L);
    } else if (platform::isLoopbackUrl(url)) {
        curl_easy_setopt(handle, CURLOPT_PROXY, "");  // "" also overrides the environment
    }
}

// Options every request shares: only web protocols, and no signals from libcurl, because the
// requests run on threads of their own.
void applyCommonOptions(CURL* handle, const std::string& url) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

bool isSuccessStatus(long status) {
    return status == 200 || status == 206;
}

size_t onBody(char* data, size_t size, size_t count, void* user);
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

bool transferRange(Request& request, int64_t from, int64_t to, int& code, std::string& text) {
    Transfer transfer{request};
    transfer.isRange = true;
    transfer.from = from;
    transfer.want = to - from + 1;

    const std::shared_ptr<HttpConnectionPool> pool = HttpConnectionPool::acquire();
    CURL* handle = pool->take();
    if (!handle) {
        code = CURLE_FAILED_INIT;
        text = curl_easy_strerror(CURLE_FAILED_INIT);
        return false;
    }
    transfer.handle = handle;
    applyProxy(handle, request.url);
    char range[64];
    std::snprintf(range, sizeof range, "%llu-%llu", static_cast<unsigned long long>(from),
                  static_cast<unsigned long long>(to));
    const Options& options = request.options;
    applyCommonOptions(handle, request.url);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    // The receive buffer stays at libcurl's default: with larger ones its speed limit lets
    // ranges of a few MiB through unthrottled.
    curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(options.maxReceiveSpeed));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.lowSpeedTimeSeconds);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_RANGE, range);

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    pool->give(handle);

    if (request.cancelled)
        return true;  // the caller looks at the flag itself
    if (transfer.want == 0)
        return true;  // every byte of the range is out, however the reply ended
    if (transfer.rangeMismatch) {
        code = CURLE_RANGE_ERROR;
        text = "reply does not hold the asked range";
        return false;
    }
    if (transfer.statusKnown && !transfer.statusOk) {
        code = static_cast<int>(status);
        return false;
    }
    if (result != CURLE_OK) {
        code = result;
        text = curl_easy_strerror(result);
        return false;
    }
    if (!isSuccessStatus(status)) {
        code = static_cast<int>(status);
        return false;
    }
    // A reply that ended cleanly before the range was complete (a short 206, or a 200 whose
    // file is smaller than the range) must not pass for the whole range.
    code = CURLE_PARTIAL_FILE;
    text = curl_easy_strerror(CURLE_PARTIAL_FILE);
    return false;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer || !data || n == 0)
        return n;
    auto& request = transfer->request;
    if (request.cancelled)
        return n;

    if (!transfer->statusKnown) {
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        transfer->statusKnown = true;
        transfer->statusOk = isSuccessStatus(status);
        // A server that ignores the range sends the whole file: cut the range out of it.
        if (status == 200)
            transfer->skip = transfer->from;
        // A partial reply counts only when it says it holds the asked bytes.
        if (status == 206 && transfer->isRange) {
            const int64_t to = transfer->from + transfer->want - 1;
            const std::optional<int64_t> before = bytesBeforeRange(transfer->handle, transfer->from, to);
            if (!before) {
                transfer->rangeMismatch = true;
                transfer->statusOk = false;
            } else {
                transfer->skip = *before;
            }
        }
    }
    // An error page is never part of the file; stop reading it.
    if (!transfer->statusOk)
        return 0;

    size_t offset = 0;
    if (transfer->skip > 0) {
        offset = static_cast<size_t>(std::min<int64_t>(transfer->skip, static_cast<int64_t>(n)));
        transfer->skip -= static_cast<int64_t>(offset);
        if (offset == n)
            return n;
    }
    if (transfer->want <= 0)
        return 0;  // the range is complete: end a longer reply here
    if (const int64_t limit = request.options.maxBytesInFlight; limit > 0 && request.bytesInFlight >= limit) {
        std::unique_lock<std::mutex> lock(request.waitMutex);
        request.wake.wait(
            lock, [&] { return request.bytesInFlight < limit || request.cancelled || request.closing; });
        if (request.cancelled)
            return n;
    }
    const size_t take =
        static_cast<size_t>(std::min<int64_t>(transfer->want, static_cast<int64_t>(n - offset)));
    transfer->chunk.assign(data + offset, data + offset + take);
    request.bytesInFlight += static_cast<int64_t>(take);
    if (!emitFromRequest(request.owner, request.closing, &HttpClient::dataReceived, transfer->chunk))
        return 0;
    request.bytesReceived += static_cast<int64_t>(take);
    transfer->want -= static_cast<int64_t>(take);
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer)
        return 1;
    auto& request = transfer->request;
    if (request.closing)
        return 1;
    if (!request.cancelled)
        return 0;
    if (transfer->isRange && !request.canceledEmitted) {
        request.canceledEmitted = true;
        emitFromRequest(request.owner, request.closing, &HttpClient::canceled);
    }
    return 1;
}

// Emits `canceled` for a cancelled range request unless the progress callback already did
// (the transfer may end before libcurl asks it again).
void finishCancelled(Request& request) {
    if (request.canceledEmitted)
        return;
    request.canceledEmitted = true;
    emitFromRequest(request.owner, request.closing, &HttpClient::canceled);
}

void runRange(std::shared_ptr<Request> shared) {
    Request& request = *shared;
    if (request.closing)
        return;
    if (request.from < 0 || request.to < request.from) {
        emitFromRequest(request.owner, request.closing, &HttpClient::error,
                        static_cast<int>(CURLE_BAD_FUNCTION_ARGUMENT), std::string("invalid range"));
        return;
    }

    int code = 0;
    std::string text;
    bool ok = transferRange(request, request.from, request.to, code, text);
    if (request.cancelled)
        return finishCancelled(request);
    if (ok) {
        emitFromRequest(request.owner, request.closing, &HttpClient::finished);
        return;
    }

    {
        std::unique_lock<std::mutex> lock(request.waitMutex);
        const auto deadline = std::chrono::steady_clock::now() + request.options.retryDelay;
        request.wake.wait_until(lock, deadline, [&request] { return request.cancelled.load(); });
    }
    if (request.cancelled)
        return finishCancelled(request);

    const int64_t next = request.from + request.bytesReceived;
    if (next > request.to) {
        spdlog::critical("no need retry");
        emitFromRequest(request.owner, request.closing, &HttpClient::finished);
        return;
    }
    spdlog::critical("retry, url={},range={},{}", request.url, next, request.to);
    code = 0;
    text.clear();
    ok = transferRange(request, next, request.to, code, text);
    if (request.cancelled)
        return finishCancelled(request);
    if (ok) {
        spdlog::critical("retry ok");
        emitFromRequest(request.owner, request.closing, &HttpClient::finished);
    } else {
        spdlog::critical("retry fail");
        emitFromRequest(request.owner, request.closing, &HttpClient::error, code, text);
    }
}

void runSize(std::shared_ptr<Request> shared) {
    Request& request = *shared;
    if (request.closing)
        return;
    const std::shared_ptr<HttpConnectionPool> pool = HttpConnectionPool::acquire();
    CURL* handle = pool->take();
    if (!handle) {
        if (!request.cancelled) {
            emitFromRequest(request.owner, request.closing, &HttpClient::sizeError,
                            static_cast<int>(CURLE_FAILED_INIT),
                            std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
        }
        return;
    }
    Transfer transfer{request};
    transfer.handle = handle;
    applyProxy(handle, request.url);
    applyCommonOptions(handle, request.url);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, request.options.sizeTimeoutSeconds);
    // Lets a cancel end the request at once instead of at its time-out.
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    if (result == CURLE_OK)
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    pool->give(handle);

    if (request.cancelled)
        return;
    if (result != CURLE_OK) {
        emitFromRequest(request.owner, request.closing, &HttpClient::sizeError, static_cast<int>(result),
                        std::string(curl_easy_strerror(result)));
    } else if (isSuccessStatus(status)) {
        emitFromRequest(request.owner, request.closing, &HttpClient::sizeReceived,
                        static_cast<long long>(length));
    } else {
        emitFromRequest(request.owner, request.closing, &HttpClient::sizeError, static_cast<int>(status),
                        "network error:" + std::to_string(status));
    }
}

}  // namespace

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : m_request(std::make_shared<Request>()) {
    m_request->owner = this;
    m_request->options = options;
}

HttpClient::~HttpClient() {
    m_request->closing = true;
    cancel();
    waitForEarlierRequest();  // from one of our own signals the thread is left to end alone
}

void HttpClient::requestRange(const std::string& url, int64_t from, int64_t to) {
    waitForEarlierRequest();
    {
        std::lock_guard<std::mutex> lock(m_request->waitMutex);
        m_request->cancelled = false;
    }
    m_request->url = url;
    m_request->from = from;
    m_request->to = to;
    m_request->bytesReceived = 0;
    m_request->bytesInFlight = 0;
    m_request->canceledEmitted = false;
    startThread(&runRange);
}

void HttpClient::requestSize(const std::string& url) {
    waitForEarlierRequest();
    m_request->url = url;
    startThread(&runSize);
}

void HttpClient::chunkHandled(size_t bytes) {
    m_request->bytesInFlight -= static_cast<int64_t>(bytes);
    { std::lock_guard<std::mutex> lock(m_request->waitMutex); }  // a waiter is asleep or sees the count
    m_request->wake.notify_all();
}

void HttpClient::cancel() {
    {
        std::lock_guard<std::mutex> lock(m_request->waitMutex);
        m_request->cancelled = true;
    }
    m_request->wake.notify_all();
}

void HttpClient::waitForEarlierRequest() {
    // From inside a run's own signal that run cannot be waited for; it only touches the shared
    // record from now on.
    if (t_runningRequest == m_request.get())
        return;
    std::unique_lock<std::mutex> lock(m_request->waitMutex);
    m_request->wake.wait(lock, [this] { return m_request->activeRuns == 0; });
}

namespace {

std::mutex g_threadStartHookMutex;
std::function<void()> g_threadStartHook;

}  // namespace

void HttpClient::setThreadStartHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_threadStartHookMutex);
    g_threadStartHook = std::move(hook);
}

void HttpClient::startThread(void (*body)(std::shared_ptr<Request>)) {
    {
        std::lock_guard<std::mutex> lock(g_threadStartHookMutex);
        if (g_threadStartHook)
            g_threadStartHook();
    }
    {
        std::lock_guard<std::mutex> lock(m_request->waitMutex);
        ++m_request->activeRuns;
    }
    std::shared_ptr<Request> request = m_request;
    try {
        winSignal::SpareThreads::Run([body, request] {
            // A receiver may destroy the owner from its first signal; the destructor must then
            // see that it runs on this run's thread.
            t_runningRequest = request.get();
            body(request);
            t_runningRequest = nullptr;
            {
                std::lock_guard<std::mutex> lock(request->waitMutex);
                --request->activeRuns;
            }
            request->wake.notify_all();
        });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_request->waitMutex);
        --m_request->activeRuns;
        throw;
    }
}

}  // namespace zu
