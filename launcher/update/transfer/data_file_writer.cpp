#include "launcher/update/transfer/data_file_writer.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"

namespace zu {
namespace {

std::atomic<int> g_writeErrorForTesting{0};

// The folder part of a path that may use either separator, without trailing separators.
std::wstring parentFolder(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"/\\");
    if (cut == std::wstring::npos)
        return {};
    std::wstring folder = path.substr(0, cut);
    while (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\'))
        folder.pop_back();
    return folder;
}

}  // namespace

DataFileWriter::~DataFileWriter() {
    close();
}

bool DataFileWriter::open(const std::wstring& path) {
    close();
    const std::wstring folder = parentFolder(path);
    if (!folder.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(toFsPath(folder), ec))
            createDirectoryRecursive(folder);
    }
    m_path = toFsPath(path);
    errno = 0;
    m_file = std::fopen(m_path.c_str(), "ab");
    if (!m_file) {
        const int code = errno;
        spdlog::critical("fopen_s error, code:{} path:{}", code, wideToUtf8(path));
        return false;
    }
    // Every write is flushed at once, so a stream buffer would only add a copy.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    m_opened = true;
    return true;
}

bool DataFileWriter::write(const std::vector<char>& data) {
    return write(data.data(), data.size());
}

bool DataFileWriter::write(const char* data, size_t size) {
    m_writeError = 0;
    if (!m_opened) {
        spdlog::critical("file not opened");
        return false;
    }
    if (size == 0) {
        spdlog::critical("data empty");
        return false;
    }
    if (const int planted = g_writeErrorForTesting.load()) {
        m_writeError = planted;
        return false;
    }
    errno = 0;
    const size_t written = std::fwrite(data, 1, size, m_file);
    const bool flushed = written == size && std::fflush(m_file) == 0;
    if (!flushed)
        m_writeError = errno;
    return flushed;
}

bool DataFileWriter::truncate(int64_t size) {
    if (!m_opened || size < 0)
        return false;
    std::fflush(m_file);
    std::error_code ec;
    const auto current = std::filesystem::file_size(m_path, ec);
    if (ec || current < static_cast<uintmax_t>(size))
        return false;
    if (current == static_cast<uintmax_t>(size))
        return true;
    std::filesystem::resize_file(m_path, static_cast<uintmax_t>(size), ec);
    return !ec;
}

void DataFileWriter::close() {
    if (!m_opened)
        return;
    m_opened = false;
    std::fflush(m_file);
    std::fclose(m_file);
    m_file = nullptr;
}

void setDataFileWriteErrorForTesting(int error) {
    g_writeErrorForTesting.store(error);
}

}  // namespace zu
