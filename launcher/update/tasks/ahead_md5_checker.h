#pragma once
// Checks, on a few threads of its own, whether each file of a list lies on disk with its MD5,
// ahead of the one caller who takes the answers in list order. The caller never waits for more
// than the file it asks about: an entry no thread has taken yet is checked on the caller's own
// thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/foundation/md5_checker.h"

namespace zu {

class AheadMd5Checker {
public:
    struct Entry {
        std::wstring path;  // "" for an entry that is never asked about
        std::string md5;
    };

    static constexpr size_t kThreads = 3;

    // Starts checking `entries` in order on up to kThreads threads (fewer when a thread cannot
    // start). Any thread.
    explicit AheadMd5Checker(std::vector<Entry> entries);
    // Stops the threads, cutting short a file being read, and waits for them.
    ~AheadMd5Checker();
    AheadMd5Checker(const AheadMd5Checker&) = delete;
    AheadMd5Checker& operator=(const AheadMd5Checker&) = delete;

    // Returns whether entry `index` exists with its MD5 (see Md5Checker::checkByMd5); waits for
    // a thread that is checking it. Does I/O; one caller thread.
    bool isComplete(size_t index);

private:
    enum State : int { kWaiting, kChecking, kYes, kNo };

    void run();
    // Checks entry `index`, which the caller has taken, and publishes the answer.
    void check(size_t index);
    bool take(size_t index);

    const std::vector<Entry> m_entries;
    std::unique_ptr<std::atomic<int>[]> m_states;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_stopping{false};
    Md5Checker m_md5Checker;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
};

}  // namespace zu
