#include "analytics/staging_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>

#include <nlohmann/json.hpp>

#include "analytics/kit_console.h"
#include "platform/regular_file.h"

namespace zu::analytics {
namespace {

bool isRecordLine(const std::string& line) {
    if (line.empty() || line.front() != '{' || line.back() != '}')
        return false;
    // A damaged line queued as it is would make every later batch invalid JSON.
    return nlohmann::json::accept(line);
}

class LineKeeper {
public:
    explicit LineKeeper(std::size_t limit) : m_limit(limit) {}
    void offer(std::string line) {
        if (!isRecordLine(line))
            return;
        m_lines.push_back(std::move(line));
        if (m_lines.size() > m_limit)
            m_lines.pop_front();
    }
    std::vector<std::string> take() {
        return {std::make_move_iterator(m_lines.begin()), std::make_move_iterator(m_lines.end())};
    }

private:
    std::size_t m_limit;
    std::deque<std::string> m_lines;
};

}  // namespace

std::vector<std::string> takeStagedRecords(const std::string& path, std::size_t maxRecords) {
    // A link planted in the temporary folder must not make us read or truncate another file, and
    // a FIFO in its place must not hang the upload thread.
    const platform::UniqueFd file = platform::openRegularFile(path, O_RDWR | O_CREAT, 0600);
    if (!file) {
        if (errno == ELOOP)
            writeError("Staging file '" + path + "' is a symbolic link, not read");
        else if (errno == EISDIR || errno == ENXIO)
            writeError("Staging file '" + path + "' is not a regular file of this user, not read");
        return {};
    }
    const int fd = file.get();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        writeError("Staging file '" + path + "' is not a regular file of this user, not read");
        return {};
    }
    LineKeeper keeper(maxRecords);
    if (maxRecords > 0) {
        std::string pending;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            std::size_t start = 0;
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n')
                    continue;
                pending.append(buffer + start, static_cast<std::size_t>(i) - start);
                keeper.offer(std::move(pending));
                pending.clear();
                start = static_cast<std::size_t>(i) + 1;
            }
            pending.append(buffer + start, static_cast<std::size_t>(got) - start);
        }
        keeper.offer(std::move(pending));
    }
    if (::ftruncate(fd, 0) != 0)
        writeError("Staging file '" + path + "' could not be emptied: " + std::strerror(errno));
    return keeper.take();
}

bool removeEmptyStagingFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_size != 0)
        return false;
    // unlink never follows a link, so one swapped in meanwhile is what goes, not its target.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace zu::analytics
