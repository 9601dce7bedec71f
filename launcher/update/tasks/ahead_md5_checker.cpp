/*
 * Checks a list of files against expected MD5 values in the background: m_work runs check for each
 * index, storing 1 for a match and 0 otherwise, and isComplete reads those results.
 */
#include "launcher/update/tasks/ahead_md5_checker.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "launcher/foundation/file_util.h"

namespace zu {

AheadMd5Checker::AheadMd5Checker(std::vector<Entry> entries)
    : m_entries(std::move(entries)),
      m_md5Checker([this](int fd, char* buffer, std::size_t size) -> long {
          if (m_work.stopping())
              return -1;  // a stop cuts a long read short; the answer is not used any more
          for (;;) {
              // Retries reads broken by a signal; any other error or end of file is returned as
              // is.
              const ssize_t n = ::read(fd, buffer, size);
              if (n >= 0 || errno != EINTR)
                  return static_cast<long>(n);
          }
      }),
      m_work(m_entries.size(),
             [this](size_t index, const std::atomic<bool>&) { return check(index) ? 1 : 0; }) {}

bool AheadMd5Checker::check(size_t index) const {
    const Entry& entry = m_entries[index];
    std::error_code ec;
    // An empty or missing path counts as no match without hashing.
    return !entry.path.empty() && std::filesystem::exists(toFsPath(entry.path), ec) &&
           m_md5Checker.checkByMd5(entry.path, entry.md5);
}

bool AheadMd5Checker::isComplete(size_t index) {
    // Out-of-range indices answer false.
    if (index >= m_entries.size())
        return false;
    return m_work.result(index) == 1;
}

}  // namespace zu
