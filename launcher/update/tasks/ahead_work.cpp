#include "launcher/update/tasks/ahead_work.h"

#include <algorithm>
#include <system_error>

namespace zu {

AheadWork::AheadWork(std::size_t count, Job job)
    : m_count(count),
      m_job(std::move(job)),
      m_states(new std::atomic<int>[count]),
      m_results(new int[count]()) {
    for (std::size_t i = 0; i < m_count; ++i)
        m_states[i].store(kWaiting);
    const std::size_t threads = std::min(kThreads, m_count);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            break;  // the caller runs what no thread takes
        }
    }
}

AheadWork::~AheadWork() {
    stop();
}

void AheadWork::stop() {
    m_stopping = true;
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

bool AheadWork::take(std::size_t index) {
    int expected = kWaiting;
    return m_states[index].compare_exchange_strong(expected, kRunning);
}

void AheadWork::run() {
    while (!m_stopping) {
        const std::size_t index = m_next.fetch_add(1);
        if (index >= m_count)
            return;
        if (take(index))
            runEntry(index);
    }
}

void AheadWork::runEntry(std::size_t index) {
    const int result = m_job(index, m_stopping);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results[index] = result;
        m_states[index].store(kDone);
    }
    m_done.notify_all();
}

int AheadWork::result(std::size_t index) {
    if (take(index))
        runEntry(index);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&] { return m_states[index].load() == kDone; });
    return m_results[index];
}

std::optional<int> AheadWork::resultIfDone(std::size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_count || m_states[index].load() != kDone)
        return std::nullopt;
    return m_results[index];
}

}  // namespace zu
