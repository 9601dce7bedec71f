#pragma once
// Runs a job for each entry of a list on a few threads of its own, ahead of the one caller who
// takes the results in list order. The caller never waits for more than the entry it asks
// about: an entry no thread has taken yet is run on the caller's own thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zu {

class AheadWork {
public:
    // Returns the result of entry `index`; `stopping` rises when the work is stopped, so a
    // long job can cut itself short (its result is then not used).
    using Job = std::function<int(std::size_t index, const std::atomic<bool>& stopping)>;

    static constexpr std::size_t kThreads = 4;

    // Starts running `job` for entries 0..count-1 in order on up to kThreads threads (fewer
    // when a thread cannot start). Any thread.
    AheadWork(std::size_t count, Job job);
    // Stops.
    ~AheadWork();
    AheadWork(const AheadWork&) = delete;
    AheadWork& operator=(const AheadWork&) = delete;

    // Returns the result of entry `index` (< count), running it here when no thread has taken
    // it, else waiting for the thread that has. One caller thread.
    int result(std::size_t index);

    // Stops the threads (a running job sees `stopping`) and waits for them. Any thread but
    // the threads' own; later calls do nothing.
    void stop();

    // Returns whether stop has been called. Any thread.
    bool stopping() const { return m_stopping.load(std::memory_order_relaxed); }

    // Returns the result of entry `index` if a job for it has ended, else nothing. After stop,
    // tells which entries ran. Any thread.
    std::optional<int> resultIfDone(std::size_t index);

private:
    enum State : int { kWaiting, kRunning, kDone };

    void run();
    bool take(std::size_t index);
    void runEntry(std::size_t index);

    const std::size_t m_count;
    const Job m_job;
    std::unique_ptr<std::atomic<int>[]> m_states;
    std::unique_ptr<int[]> m_results;  // entry i's is written before its state becomes kDone
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
};

}  // namespace zu
