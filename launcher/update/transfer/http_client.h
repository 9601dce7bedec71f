#pragma once
// The engine's file transfers over libcurl: a ranged GET whose body streams out as signals,
// with one retry from where it stopped, and a size request. Each request runs on a thread of
// its own (a spare one kept from an earlier request when there is one) and every signal is
// emitted there; receivers connect with AutoConnection so the
// signals reach their own loop threads. One object serves one request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/foundation/winsignal/winsignal.h"

namespace zu {

namespace http_client_detail {
struct Request;
}

class HttpClient : public winSignal::Object {
public:
    // Transfer limits. The defaults are the product's values; tests shorten the waits and the
    // benchmark lifts the speed cap.
    struct Options {
        std::chrono::milliseconds retryDelay{1000};  // pause before the one retry of a range
        long long maxReceiveSpeed = 20971520;        // bytes per second per transfer; 0: no cap
        long connectTimeoutSeconds = 15;
        long lowSpeedTimeSeconds = 30;  // abort below 1 byte/s for this long
        long sizeTimeoutSeconds = 15;   // whole size request
        // Body bytes handed out and not yet reported back through chunkHandled above which
        // the transfer waits, so a receiver slower than the network does not pile chunks up
        // in memory. 0: no limit (and no need to call chunkHandled).
        int64_t maxBytesInFlight = 0;
    };

    // Idle client with the product's limits. No I/O; any thread.
    HttpClient();
    // Idle client with the given limits. No I/O; any thread.
    explicit HttpClient(Options options);
    // Raises the cancel flag, silences every signal and waits for the request's run to end
    // (unless called on its thread, which is then left to end alone). Owners use DeleteLater.
    ~HttpClient() override;

    // Starts fetching the inclusive byte range from..to of url; returns at once. Clears the
    // cancel flag. Throws std::system_error when no thread can be started. Any thread.
    void requestRange(const std::string& url, int64_t from, int64_t to);

    // Starts asking for the length of url (HEAD); returns at once. Throws std::system_error
    // when no thread can be started. Any thread.
    void requestSize(const std::string& url);

    // Reports that a receiver is done with `bytes` of dataReceived (see maxBytesInFlight).
    // No I/O; any thread.
    void chunkHandled(size_t bytes);

    // Raises the cancel flag; a running range transfer ends with exactly one `canceled`, a
    // size request ends without a signal. No I/O; any thread.
    void cancel();

    winSignal::Signal<> finished;                          // the whole range arrived
    winSignal::Signal<> canceled;                          // stopped by cancel
    winSignal::Signal<int, const std::string&> error;      // libcurl code + text, or HTTP status + ""
    winSignal::Signal<std::vector<char>> dataReceived;     // body bytes of the range, in order
    winSignal::Signal<long long> sizeReceived;             // content length (-1: not told)
    winSignal::Signal<int, const std::string&> sizeError;  // size request failed

    // Runs `hook` before each request thread is started from now on; a hook that throws
    // std::system_error stands for a thread that cannot start. Empty: none. Tests only.
    static void setThreadStartHookForTesting(std::function<void()> hook);

private:
    using Request = http_client_detail::Request;

    // Waits until an earlier request's run has ended, unless called on its thread. Any thread.
    void waitForEarlierRequest();
    void startThread(void (*body)(std::shared_ptr<Request>));

    // State shared with the request thread, which may outlive this object when it destroys it.
    std::shared_ptr<Request> m_request;
};

}  // namespace zu
