#pragma once
// What the test server does wrong, for which requests.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zu::testserver {

struct FaultRule {
    // Which requests: host index (-1 every host) and exact decoded path ("" every path).
    int host = -1;
    std::string path;
    // Matching requests let through before the rule acts: the n-th request is skipFirst = n - 1.
    int skipFirst = 0;
    // Requests the rule acts on, then it retires; -1 forever. "Fail the first K" is times = K.
    int times = -1;

    // Answer this status with a small HTML page instead of the file (0: no).
    int status = 0;
    // Answer 200 with the whole file although a range was asked.
    bool ignoreRange = false;
    // Serve an asked range this many bytes from where it was asked (kept inside the file), with
    // a Content-Range that tells where it really starts (0: no).
    int64_t rangeShift = 0;
    // Send only this many body bytes without a Content-Length, then close: the client sees a
    // complete reply that is shorter than asked (-1: no). On HEAD, short=0 leaves the length out.
    int64_t shortReplyAfter = -1;
    // Announce the full length but close the connection after this many body bytes (-1: no).
    int64_t dropAfter = -1;
    // Pause once for stallFor after this many body bytes (-1: no).
    int64_t stallAfter = -1;
    std::chrono::milliseconds stallFor{0};
    // Wait this long before the status line.
    std::chrono::milliseconds headerDelay{0};
    // Send the body in random pieces of 1..pieceMax bytes, pieceGap apart (0: whole chunks).
    size_t pieceMax = 0;
    std::chrono::milliseconds pieceGap{0};
    // Cap the body rate (0: unlimited).
    int64_t bytesPerSecond = 0;

    // Returns a short description for logs ("status=404 times=1"). Pure; any thread.
    std::string describe() const;
};

// Parses "key=value,key=value" with the keys host, path, skip, times, status, ignore-range,
// range-shift, short, drop, stall-after, stall-ms, header-delay-ms, piece-max, piece-gap-ms, rate.
// Returns the rule, or nothing with `error` set. Pure; any thread.
std::optional<FaultRule> parseFaultRule(const std::string& text, std::string* error);

// The rules of one server. Every rule counts every request it matches, so "the third request
// to /a" means the third whatever other rules did to the first two; the first rule in order
// that is due acts. Thread-safe.
class FaultRuleSet {
public:
    // Appends a rule. Any thread.
    void add(const FaultRule& rule);
    // Drops every rule and its counts. Any thread.
    void clear();
    // Counts one request and returns the rule that acts on it (a plain reply when none). Any thread.
    FaultRule pick(int host, const std::string& path);

private:
    struct Entry {
        FaultRule rule;
        int seen = 0;
        int acted = 0;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

}  // namespace zu::testserver
