#include "launcher/update/transfer/progress_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"

namespace zu {

namespace {

// A record holds a count of at most 20 digits; anything past this much is not a count.
constexpr size_t kMaxRecordRead = 4096;

}  // namespace

int64_t ProgressRecorder::readCount(const std::wstring& recordPath) {
    const int fd = ::open(toFsPath(recordPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::string text(kMaxRecordRead, '\0');
    size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(filled);
    std::istringstream in(text);
    long long count = 0;
    if (in >> count && count > 0)
        return count;
    return 0;
}

ProgressRecorder::~ProgressRecorder() {
    close();
}

bool ProgressRecorder::init(const std::wstring& dataPath) {
    close();
    m_initialised = false;
    m_recorded = 0;
    m_textLength = 0;
    m_error = 0;
    std::error_code ec;
    if (dataPath.empty() || !std::filesystem::exists(toFsPath(dataPath), ec))
        return false;
    m_recordPath = dataPath + utf8ToWide(kRecordSuffix);
    m_recorded = readCount(m_recordPath);
    m_fd = ::open(toFsPath(m_recordPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    m_initialised = true;
    // Opening emptied the record; put the count back before anything else can happen.
    return update(m_recorded);
}

bool ProgressRecorder::update(int64_t bytes) {
    if (!m_initialised || m_fd < 0)
        return false;
    m_error = 0;
    m_recorded = bytes;
    const std::string text = std::to_string(bytes);
    // One positioned write: the count replaces the one before in place.
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n =
            ::pwrite(m_fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    // A smaller count than before (a resume that fell back to the data file's real size)
    // must not keep the old count's last digits.
    if (text.size() < m_textLength && ::ftruncate(m_fd, static_cast<off_t>(text.size())) != 0) {
        m_error = errno;
        return false;
    }
    m_textLength = text.size();
    return true;
}

void ProgressRecorder::remove() {
    close();
    if (m_recordPath.empty())
        return;
    if (::unlink(toFsPath(m_recordPath).c_str()) != 0 && errno != ENOENT) {
        spdlog::critical("remove {} fail: {}", wideToUtf8(m_recordPath),
                         std::error_code(errno, std::generic_category()).message());
    }
}

void ProgressRecorder::close() {
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace zu
