#include "launcher/update/transfer/progress_recorder.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "platform/regular_file.h"

namespace zu {

namespace {

// A record holds a count of at most 20 digits; anything past this much is not a count.
constexpr size_t kMaxRecordRead = 4096;
// What records were always made with, before the umask.
constexpr mode_t kRecordMode = 0666;

}  // namespace

int64_t ProgressRecorder::readCount(const std::wstring& recordPath) {
    const std::optional<std::string> text = platform::readRegularFile(toFsPath(recordPath), kMaxRecordRead);
    if (!text)
        return 0;
    std::istringstream in(*text);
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
    m_fd = platform::createFreshFile(toFsPath(m_recordPath), kRecordMode);
    if (!m_fd) {
        m_error = errno;
        return false;
    }
    m_initialised = true;
    // The new record is empty; put the count back before anything else can happen.
    return update(m_recorded);
}

bool ProgressRecorder::update(int64_t bytes) {
    if (!m_initialised || !m_fd)
        return false;
    m_error = 0;
    m_recorded = bytes;
    const std::string text = std::to_string(bytes);
    // The count replaces the one before in place.
    if (::lseek(m_fd.get(), 0, SEEK_SET) != 0) {
        m_error = errno;
        return false;
    }
    m_error = platform::writeAll(m_fd.get(), text);
    if (m_error != 0)
        return false;
    // A smaller count than before (a resume that fell back to the data file's real size)
    // must not keep the old count's last digits.
    if (text.size() < m_textLength && ::ftruncate(m_fd.get(), static_cast<off_t>(text.size())) != 0) {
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
    m_fd.reset();
}

}  // namespace zu
