#include "launcher/update/tasks/ahead_md5_checker.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "launcher/foundation/file_util.h"

namespace zu {

AheadMd5Checker::AheadMd5Checker(std::vector<Entry> entries)
    : m_entries(std::move(entries)),
      m_states(new std::atomic<int>[m_entries.size()]),
      m_md5Checker([this](int fd, char* buffer, std::size_t size) -> long {
          if (m_stopping.load(std::memory_order_relaxed))
              return -1;  // a stop cuts a long read short; the answer is not used any more
          for (;;) {
              const ssize_t n = ::read(fd, buffer, size);
              if (n >= 0 || errno != EINTR)
                  return static_cast<long>(n);
          }
      }) {
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_states[i].store(kWaiting);
    const size_t threads = std::min(kThreads, m_entries.size());
    for (size_t i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            break;  // the caller checks what no thread takes
        }
    }
}

AheadMd5Checker::~AheadMd5Checker() {
    m_stopping = true;
    for (std::thread& thread : m_threads)
        thread.join();
}

bool AheadMd5Checker::take(size_t index) {
    int expected = kWaiting;
    return m_states[index].compare_exchange_strong(expected, kChecking);
}

void AheadMd5Checker::run() {
    while (!m_stopping) {
        const size_t index = m_next.fetch_add(1);
        if (index >= m_entries.size())
            return;
        if (take(index))
            check(index);
    }
}

void AheadMd5Checker::check(size_t index) {
    const Entry& entry = m_entries[index];
    bool complete = false;
    std::error_code ec;
    if (!entry.path.empty() && std::filesystem::exists(toFsPath(entry.path), ec))
        complete = m_md5Checker.checkByMd5(entry.path, entry.md5);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states[index].store(complete ? kYes : kNo);
    }
    m_done.notify_all();
}

bool AheadMd5Checker::isComplete(size_t index) {
    if (index >= m_entries.size())
        return false;
    if (take(index))
        check(index);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&] { return m_states[index].load() >= kYes; });
    return m_states[index].load() == kYes;
}

}  // namespace zu
