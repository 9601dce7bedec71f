/*
 * Serves files from a root folder over HTTP on one or more loopback hosts, and bends each reply
 * according to the fault rule picked for that request. start() builds one httplib server per port.
 * Each server runs its connections on a CountingConnectionPool that feeds the shared connection
 * gauge, and sends every request that reaches its Get handler to handle(). handle() logs the
 * request, picks a rule and waits out any header delay. It then lets planReply() settle the
 * status, headers, body source and byte budget, and streams the body from a content provider that
 * applies stalls, pieces and throttling. Every wait goes through pause(), so stop() can cut it
 * short through m_stopping and m_stopSignal.
 */
#include "tools/fault_server/fault_server.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <list>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "tools/fault_server/byte_range.h"

namespace zu::testserver {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Upper bound on one read and one sink write, and the size of the provider's buffer; rules can
// shrink a chunk below this but never grow it.
constexpr size_t kChunkBytes = 64 * 1024;

// Set while a connection thread answers a request through our handler; requests the library
// turns away before routing (a malformed Range, a bad request line) are logged without it.
thread_local bool t_routed = false;

// Runs each connection on a fixed set of threads and counts the connections open at once.
class CountingConnectionPool : public httplib::TaskQueue {
public:
    // Starts at least one worker even when threads is 0; each worker runs work() until shutdown()
    // is called.
    CountingConnectionPool(size_t threads, ConcurrencyGauge& gauge) : m_gauge(gauge) {
        for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i)
            m_threads.emplace_back([this] { work(); });
    }

    // Called by the library with one accepted connection; the job is queued under the lock and a
    // single idle worker is woken to take it.
    void enqueue(std::function<void()> connection) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(connection));
        }
        m_wake.notify_one();
    }

    // The flag is set under the lock so that a worker cannot miss it between its predicate check
    // and its wait. Workers keep taking queued connections until the list is empty, so the joins
    // return only after every queued connection has run.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shutdown = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    // Takes connections in arrival order; the gauge counts a connection only while a worker is
    // serving it, not while it waits in the queue.
    void work() {
        for (;;) {
            std::function<void()> connection;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_shutdown || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;  // shutting down with nothing left
                connection = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            m_gauge.enter();
            connection();
            m_gauge.leave();
        }
    }

    ConcurrencyGauge& m_gauge;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::list<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_shutdown = false;
};

// The bytes of one reply body: a slice of a file or a text held in memory.
struct Body {
    // A negative fd selects the in-memory text; otherwise bytes come from the file, starting at
    // fileStart.
    int fd = -1;
    // File offset of body byte 0; planReply sets it to the first byte of a satisfiable range.
    int64_t fileStart = 0;
    std::string text;

    Body() = default;
    // Not copyable because the destructor closes fd; replies share one Body through shared_ptr
    // instead.
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    ~Body() {
        if (fd >= 0)
            ::close(fd);
    }

    // Copies up to n bytes from body offset `at`; returns how many, 0 on failure.
    size_t read(int64_t at, char* out, size_t n) const {
        if (fd < 0) {
            // Reading at or past the end of the text gives 0, which the provider takes as a failed
            // read.
            if (at >= static_cast<int64_t>(text.size()))
                return 0;
            n = std::min(n, text.size() - static_cast<size_t>(at));
            std::memcpy(out, text.data() + at, n);
            return n;
        }
        for (;;) {
            // pread reads at an absolute offset and leaves the descriptor's position alone, so
            // body offset `at` maps straight to fileStart + at.
            const ssize_t got = ::pread(fd, out, n, fileStart + at);
            // A read interrupted by a signal is retried rather than reported as a failure.
            if (got < 0 && errno == EINTR)
                continue;
            // End of file and read errors both give 0.
            return got > 0 ? static_cast<size_t>(got) : 0;
        }
    }
};

// Statuses without a phrase here fall back to "Error", e.g. 418 gives the title "418 Error".
const char* reasonPhrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Error";
    }
}

// For 404 the title and heading read "404 Not Found", which the tests look for in the body.
std::string errorPage(int status) {
    const std::string title = std::to_string(status) + " " + reasonPhrase(status);
    return "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title +
           "</h1><p>fault server</p></body></html>\n";
}

// Maps a decoded request path onto a regular file below root; nothing for anything that
// would leave the folder.
std::optional<fs::path> resolveFile(const fs::path& root, const std::string& urlPath) {
    // Rejects any path that does not start with '/' or that holds a NUL byte.
    if (urlPath.empty() || urlPath.front() != '/' || urlPath.find('\0') != std::string::npos)
        return std::nullopt;
    // Drops the leading slash and reads the rest as UTF-8, so "/资源/文件.txt" maps to a folder and a
    // file with those names.
    const fs::path relative = fs::u8path(urlPath.substr(1));
    // Rejects an empty remainder (the path "/") and a remainder that carries its own root, such as
    // "//etc/passwd", which becomes "/etc/passwd".
    if (relative.empty() || relative.has_root_path())
        return std::nullopt;
    // Any ".." component rejects the path, even one that would stay inside root, such as
    // "/dir/../dir/data.bin".
    for (const auto& part : relative) {
        if (part == "..")
            return std::nullopt;
    }
    const fs::path full = root / relative;
    std::error_code ec;
    // Directories, missing files and status errors all give nothing, which the caller answers with
    // a 404.
    if (!fs::is_regular_file(full, ec))
        return std::nullopt;
    return full;
}

// Builds a log entry stamped with the current time; range holds the raw Range header text, or an
// empty string when none was sent.
RequestRecord recordOf(int host, const httplib::Request& request) {
    RequestRecord record;
    record.host = host;
    record.method = request.method;
    record.clientPort = request.remote_port;
    record.path = request.path;
    record.range = request.get_header_value("Range");
    for (const auto& [name, value] : request.headers) {
        // The library adds the peer's address as pseudo headers; they were not sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        record.headers.emplace_back(name, value);
    }
    record.arrived = Clock::now();
    return record;
}

}  // namespace

// One listening server, its bound port (-1 when binding failed) and the thread running its accept
// loop. loopEnded lets start() tell a loop that gave up from one that is still starting.
struct FaultServer::Host {
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::atomic<bool> loopEnded{false};
};

struct FaultServer::Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "application/octet-stream";
    // Shared so that the content provider keeps the body, and its open descriptor, alive after
    // handle() returns.
    std::shared_ptr<Body> body = std::make_shared<Body>();
    int64_t length = 0;           // bytes the reply would carry in full
    int64_t sendLimit = 0;        // bytes actually sent
    bool closeAfterBody = false;  // close the connection after sendLimit bytes
};

FaultServer::FaultServer(fs::path root) : FaultServer(std::move(root), Options{}) {}

FaultServer::FaultServer(fs::path root, Options options) : m_root(std::move(root)), m_options(options) {}

FaultServer::~FaultServer() {
    stop();
}

// Every 0 in the list asks for a free port.
bool FaultServer::start(size_t hostCount) {
    return start(std::vector<int>(hostCount, 0));
}

bool FaultServer::start(const std::vector<int>& ports) {
    // A client that hangs up mid-reply must not kill the process that hosts the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Clears the flag left set by an earlier stop(), so that pauses wait their full time again
    // after a restart.
    m_stopping = false;
    m_startedAt = Clock::now();
    for (size_t i = 0; i < ports.size(); ++i) {
        auto host = std::make_unique<Host>();
        const size_t threads = m_options.connectionThreadsPerHost;
        // Each host gets its own pool, but every pool feeds the one m_connections gauge, so the
        // gauge counts connections across all hosts.
        host->server.new_task_queue = [this, threads] {
            return new CountingConnectionPool(threads, m_connections);
        };
        // Small pieces and throttled chunks go out as they are written instead of being coalesced
        // by the kernel.
        host->server.set_tcp_nodelay(true);
        // The library's default also sets SO_REUSEPORT, which would let two servers share a port.
        host->server.set_socket_options([](socket_t sock) {
            int on = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        });
        // The option is held in seconds, and count() passes that whole number of seconds to the
        // library.
        host->server.set_keep_alive_timeout(m_options.keepAliveTimeout.count());
        const int index = static_cast<int>(i);
        // Every path matches; index is the host number that the rules and the log see.
        host->server.Get(".*", [this, index](const httplib::Request& request, httplib::Response& response) {
            t_routed = true;
            handle(index, request, response);
        });
        // The library calls this after every request it answers. Requests that went through
        // handle() already hold a record, so they are skipped. Requests it turned away itself get
        // a record that is begun and completed at once, with the library's status, its body size
        // and an empty fault.
        host->server.set_logger(
            [this, index](const httplib::Request& request, const httplib::Response& response) {
                // exchange also resets the flag, so the next request on this thread starts
                // unrouted.
                if (std::exchange(t_routed, false))
                    return;
                const size_t logged = m_log.begin(recordOf(index, request));
                m_log.complete(logged, response.status, static_cast<int64_t>(response.body.size()), "");
            });
        // bind_to_any_port returns the port it chose.
        if (ports[i] == 0) {
            host->port = host->server.bind_to_any_port("127.0.0.1");
        } else if (host->server.bind_to_port("127.0.0.1", ports[i])) {
            host->port = ports[i];
        } else {
            host->port = -1;
        }
        // A port of 0 or less means binding failed. The host has not been added yet, so it is
        // destroyed on return, and stop() tears down the hosts that were already started.
        if (host->port <= 0) {
            stop();
            return false;
        }
        // Raw pointers stay valid after the move into m_hosts because the Host lives on the heap
        // behind its unique_ptr.
        httplib::Server* server = &host->server;
        std::atomic<bool>* loopEnded = &host->loopEnded;
        host->thread = std::thread([server, loopEnded] {
            server->listen_after_bind();
            *loopEnded = true;
        });
        // stop() only takes effect once the loop runs, so wait until it does (or gave up).
        while (!server->is_running() && !*loopEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_hosts.push_back(std::move(host));
        // The loop ended without ever running, so listening failed. The host is already in
        // m_hosts, so stop() joins its thread.
        if (!server->is_running()) {
            stop();
            return false;
        }
    }
    return true;
}

// Sets the flag under m_stopMutex so that a pause() cannot miss the signal between its predicate
// check and its wait. Waking the pauses first lets stalled providers return false and release
// their connection threads, so that each server can then stop and its thread be joined. With no
// hosts this only sets the flag.
void FaultServer::stop() {
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopSignal.notify_all();
    for (auto& host : m_hosts)
        host->server.stop();
    for (auto& host : m_hosts) {
        if (host->thread.joinable())
            host->thread.join();
    }
    // Destroying the hosts frees their ports; a later start() binds new ones.
    m_hosts.clear();
}

size_t FaultServer::hostCount() const {
    return m_hosts.size();
}

int FaultServer::port(size_t host) const {
    // at() throws std::out_of_range for a host index that was never started.
    return m_hosts.at(host)->port;
}

std::string FaultServer::baseUrl(size_t host) const {
    return "http://127.0.0.1:" + std::to_string(port(host));
}

std::string FaultServer::url(const std::string& path, size_t host) const {
    return baseUrl(host) + path;
}

void FaultServer::addRule(const FaultRule& rule) {
    m_rules.add(rule);
}

void FaultServer::clearRules() {
    m_rules.clear();
}

RequestLog& FaultServer::log() {
    return m_log;
}

// Filters a snapshot of the log by exact match on the decoded request path.
std::vector<RequestRecord> FaultServer::requestsFor(const std::string& path) const {
    std::vector<RequestRecord> matching;
    for (auto& record : m_log.snapshot()) {
        if (record.path == path)
            matching.push_back(std::move(record));
    }
    return matching;
}

const ConcurrencyGauge& FaultServer::connections() const {
    return m_connections;
}

const ConcurrencyGauge& FaultServer::activeRequests() const {
    return m_activeRequests;
}

void FaultServer::resetConcurrency() {
    m_connections.resetMax();
    m_activeRequests.resetMax();
}

std::chrono::steady_clock::time_point FaultServer::startedAt() const {
    return m_startedAt;
}

bool FaultServer::stopping() const {
    return m_stopping;
}

// A zero or negative duration does not wait, so a throttle that is behind schedule goes on at
// once. The result is false only when the server is stopping.
bool FaultServer::pause(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero())
        return !stopping();
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // wait_for with a predicate returns the predicate's value, which is true when m_stopping was
    // set; the negation is therefore true only when the full duration passed.
    return !m_stopSignal.wait_for(lock, duration, [this] { return m_stopping.load(); });
}

FaultServer::Reply FaultServer::planReply(const std::string& method, const std::string& path,
                                          const std::string& range, const FaultRule& rule) const {
    Reply reply;
    // Makes the reply an HTML error page, with the page's size as its length.
    auto page = [&reply](int status) {
        reply.status = status;
        reply.contentType = "text/html; charset=utf-8";
        reply.body->text = errorPage(status);
        reply.length = static_cast<int64_t>(reply.body->text.size());
    };

    const auto file = resolveFile(m_root, path);
    std::error_code ec;
    // A failed size query leaves ec set, and the branch below answers it with 404.
    const int64_t size = file ? static_cast<int64_t>(fs::file_size(*file, ec)) : 0;
    // A rule status overrides everything else, even for files that do not exist, and skips range
    // handling.
    if (rule.status != 0) {
        page(rule.status);
    } else if (!file || ec) {
        page(404);
    } else {
        reply.body->fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
        if (reply.body->fd < 0) {
            page(500);
        } else {
            // With ignoreRange, resolveRange is skipped and the default RangeRequest falls through
            // to the whole-file branch below, so the reply is a 200.
            RangeRequest asked = rule.ignoreRange ? RangeRequest{} : resolveRange(range, size);
            // Moves a satisfiable range while keeping it inside the file. For size 100, range
            // 10-19 and a shift of 85, first becomes clamp(95, 0, 99) = 95 and last becomes
            // min(104, 99) = 99, so only 5 bytes are sent.
            if (asked.verdict == RangeVerdict::Satisfiable && rule.rangeShift != 0) {
                const int64_t length = asked.range.length();
                asked.range.first = std::clamp<int64_t>(asked.range.first + rule.rangeShift, 0, size - 1);
                asked.range.last = std::min<int64_t>(asked.range.first + length - 1, size - 1);
            }
            // Every reply for an opened file advertises byte ranges, including a 200 and a 416.
            reply.headers.emplace_back("Accept-Ranges", "bytes");
            if (asked.verdict == RangeVerdict::Satisfiable) {
                reply.status = 206;
                reply.body->fileStart = asked.range.first;
                reply.length = asked.range.length();
                reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(asked.range.first) +
                                                                "-" + std::to_string(asked.range.last) + "/" +
                                                                std::to_string(size));
            } else if (asked.verdict == RangeVerdict::Unsatisfiable) {
                page(416);
                reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            } else {
                // The status stays at 200 and the whole file is the body.
                reply.length = size;
            }
        }
    }

    reply.sendLimit = reply.length;
    // A negative shortReplyAfter, or one at or beyond the length, leaves the reply whole. With
    // shortReplyAfter 0 on a HEAD, the reply carries no length at all.
    if (rule.shortReplyAfter >= 0 && rule.shortReplyAfter < reply.length) {
        // No length announced: the close ends the body, so the client takes it as complete.
        reply.sendLimit = rule.shortReplyAfter;
        reply.closeAfterBody = true;
        reply.headers.emplace_back("Connection", "close");
    } else {
        // Content-Length keeps the full length even when dropAfter cuts the body short. For
        // example, a range of 99000 bytes with dropAfter 70000 sends 70000 bytes and then closes,
        // so the client sees a partial transfer.
        reply.headers.emplace_back("Content-Length", std::to_string(reply.length));
        if (rule.dropAfter >= 0 && rule.dropAfter < reply.length) {
            reply.sendLimit = rule.dropAfter;
            reply.closeAfterBody = true;
        }
    }
    // A HEAD reply keeps every header, including the full Content-Length, but sends no body bytes.
    if (method == "HEAD")
        reply.sendLimit = 0;
    return reply;
}

// Counts the request as active and begins its record first, so the arrival time comes before any
// header delay. The provider below then runs on the connection thread after this method returns,
// and its release callback ends the count and completes the record.
void FaultServer::handle(int host, const httplib::Request& request, httplib::Response& response) {
    m_activeRequests.enter();
    const size_t index = m_log.begin(recordOf(host, request));

    // The rule is copied once here and captured by value, so rules added or cleared later do not
    // change a reply already in flight.
    const FaultRule rule = m_rules.pick(host, request.path);
    const std::string fault = rule.describe();
    // The result is ignored; if the server stops during the delay, the provider checks stopping()
    // before it sends each chunk.
    pause(rule.headerDelay);

    const auto reply = std::make_shared<Reply>(
        planReply(request.method, request.path, request.get_header_value("Range"), rule));
    response.status = reply->status;
    for (const auto& [name, value] : reply->headers)
        response.set_header(name, value);

    // The byte count is shared between the provider, which advances it, and the release callback,
    // which logs it.
    auto sent = std::make_shared<int64_t>(0);
    // Without a length of its own the library leaves ranges, framing and the headers above to us.
    response.set_content_provider(
        reply->contentType,
        [this, reply, rule, sent, index](size_t, httplib::DataSink& sink) {
            // Seeded from the log index, so the same request number always gets the same piece
            // sizes.
            std::minstd_rand random(static_cast<unsigned>(index) + 1);
            std::vector<char> buffer(kChunkBytes);
            bool stalled = false;
            // The throttle schedule is measured from this moment, which comes after any header
            // delay.
            const auto began = Clock::now();
            for (;;) {
                // The stall fires once, when the byte count first reaches stallAfter; with
                // stallAfter 0 it stalls before the first byte.
                if (!stalled && rule.stallAfter >= 0 && *sent >= rule.stallAfter) {
                    stalled = true;
                    if (!pause(rule.stallFor))
                        return false;
                }
                // This check comes after the stall check, so a stallAfter equal to sendLimit still
                // stalls before the body ends.
                if (*sent >= reply->sendLimit)
                    break;
                if (stopping())
                    return false;
                size_t want = static_cast<size_t>(std::min<int64_t>(kChunkBytes, reply->sendLimit - *sent));
                // Ends a chunk at stallAfter so that the stall lands on that exact byte; with
                // stallAfter 5000 the first chunk holds at most 5000 bytes.
                if (!stalled && rule.stallAfter > *sent)
                    want = std::min<size_t>(want, rule.stallAfter - *sent);
                if (rule.pieceMax > 0) {
                    // Each piece takes a random size from 1 to pieceMax bytes.
                    want = std::min(want, std::uniform_int_distribution<size_t>(1, rule.pieceMax)(random));
                }
                if (rule.bytesPerSecond > 0) {
                    // A throttled chunk is at most a fiftieth of the rate and at least 1 byte;
                    // 200000 bytes per second gives 4000-byte chunks.
                    want = std::min<size_t>(want, std::max<int64_t>(1, rule.bytesPerSecond / 50));
                }
                const size_t got = reply->body->read(*sent, buffer.data(), want);
                // A failed read or a write the client cannot take ends the reply as a failure.
                if (got == 0 || !sink.write(buffer.data(), got))
                    return false;
                *sent += static_cast<int64_t>(got);
                if (rule.pieceMax > 0 && !pause(rule.pieceGap))
                    return false;
                // Sleeps until the bytes sent so far are due at the given rate: 40000 bytes at
                // 200000 per second are due 200 ms after began. Being behind schedule gives a
                // negative wait, which pause() returns from at once.
                if (rule.bytesPerSecond > 0) {
                    const auto due =
                        began + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::duration<double>(double(*sent) / rule.bytesPerSecond));
                    if (!pause(due - Clock::now()))
                        return false;
                }
            }
            // For a short reply this close is what ends the body; for a drop it leaves the client
            // below the announced Content-Length.
            if (reply->closeAfterBody)
                return false;  // the library closes the connection
            // Ends the body normally, which keeps the connection open for reuse.
            sink.done();
            return true;
        },
        [this, reply, sent, index, fault](bool) {
            t_routed = false;  // also when the library skips its logger after a failed write
            m_activeRequests.leave();
            // Records the bytes that were actually sent, so a dropped reply logs 70000 rather than
            // its full length.
            m_log.complete(index, reply->status, *sent, fault);
        });
}

}  // namespace zu::testserver
