#include "launcher/update/transfer/progress_recorder.h"

#include <filesystem>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"

namespace zu {

ProgressRecorder::~ProgressRecorder() {
    close();
}

bool ProgressRecorder::init(const std::wstring& dataPath) {
    close();
    m_initialised = false;
    m_recorded = 0;
    m_textLength = 0;
    std::error_code ec;
    if (dataPath.empty() || !std::filesystem::exists(toFsPath(dataPath), ec))
        return false;
    m_recordPath = dataPath + utf8ToWide(kRecordSuffix);
    const std::filesystem::path recordPath = toFsPath(m_recordPath);

    if (std::filesystem::exists(recordPath, ec)) {
        std::ifstream in(recordPath, std::ios::binary);
        long long count = 0;
        if (in >> count && count > 0)
            m_recorded = count;
    }

    auto stream = std::make_unique<std::ofstream>(recordPath, std::ios::binary | std::ios::trunc);
    if (!stream->is_open())
        return false;
    m_stream = std::move(stream);
    m_initialised = true;
    // Opening emptied the record; put the count back before anything else can happen.
    return update(m_recorded);
}

bool ProgressRecorder::update(int64_t bytes) {
    if (!m_initialised || !m_stream)
        return false;
    m_recorded = bytes;
    const std::string text = std::to_string(bytes);
    m_stream->seekp(0);
    m_stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    m_stream->flush();
    if (!*m_stream) {
        m_stream->clear();
        return false;
    }
    // A smaller count than before (a resume that fell back to the data file's real size)
    // must not keep the old count's last digits.
    if (text.size() < m_textLength) {
        std::error_code ec;
        std::filesystem::resize_file(toFsPath(m_recordPath), text.size(), ec);
        if (ec)
            return false;
    }
    m_textLength = text.size();
    return true;
}

void ProgressRecorder::remove() {
    close();
    if (m_recordPath.empty())
        return;
    std::error_code ec;
    const std::filesystem::path recordPath = toFsPath(m_recordPath);
    if (std::filesystem::exists(recordPath, ec)) {
        std::filesystem::remove(recordPath, ec);
        if (ec)
            spdlog::critical("remove {} fail: {}", wideToUtf8(m_recordPath), ec.message());
    }
}

void ProgressRecorder::close() {
    if (!m_stream)
        return;
    if (m_stream->is_open()) {
        m_stream->flush();
        m_stream->close();
    }
    m_stream.reset();
}

}  // namespace zu
