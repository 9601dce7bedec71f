/*
 * Opens a download's data file through the platform's regular-file helpers and appends to it with
 * whole writes, keeping the last system error number for callers. open and create go through one
 * path that first makes missing parent folders, and differ only in appending to the existing file
 * or starting a new one. A process-wide planted error lets tests fail writes before the file is
 * touched.
 */
#include "launcher/update/transfer/data_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "platform/regular_file.h"

namespace zu {
namespace {

// Nonzero makes each write fail with this number; atomic because it may be set from any thread
// while another thread writes.
std::atomic<int> g_writeErrorForTesting{0};

// What the stream library gave new data files, before the umask.
constexpr mode_t kDataFileMode = 0666;

// The folder part of a path that may use either separator, without trailing separators.
std::wstring parentFolder(const std::wstring& path) {
    // Either separator counts: L"a/b\\c" cuts at the backslash, giving L"a/b", and L"x//f.bin"
    // first gives L"x/" and then loses the trailing slash, giving L"x".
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
    return openFile(path, false);
}

bool DataFileWriter::create(const std::wstring& path) {
    return openFile(path, true);
}

bool DataFileWriter::openFile(const std::wstring& path, bool fresh) {
    // Closing first and clearing the error means a failed reopen leaves the writer closed,
    // reporting only this open's error.
    close();
    m_writeError = 0;
    const std::wstring folder = parentFolder(path);
    if (!folder.empty()) {
        std::error_code ec;
        // An error from is_directory counts as "not a folder". A failure to create the folders
        // shows up as a failed open below.
        if (!std::filesystem::is_directory(toFsPath(folder), ec))
            createDirectoryRecursive(folder);
    }
    const std::filesystem::path file = toFsPath(path);
    m_fd = fresh ? platform::createFreshFile(file, kDataFileMode)
                 : platform::openRegularFile(file, O_WRONLY | O_CREAT | O_APPEND, kDataFileMode);
    if (!m_fd) {
        // The helpers leave errno set on failure: a device such as /dev/full gives ENXIO.
        m_writeError = errno;
        spdlog::critical("fopen_s error, code:{} path:{}", m_writeError, wideToUtf8(path));
        return false;
    }
    return true;
}

bool DataFileWriter::write(const std::vector<char>& data) {
    return write(data.data(), data.size());
}

bool DataFileWriter::write(const char* data, size_t size) {
    m_writeError = 0;
    if (!m_fd) {
        spdlog::critical("file not opened");
        return false;
    }
    // An empty write is refused before the file is touched, so lastWriteError stays 0.
    if (size == 0) {
        spdlog::critical("data empty");
        return false;
    }
    if (const int planted = g_writeErrorForTesting.load()) {
        m_writeError = planted;
        return false;
    }
    m_writeError = platform::writeAll(m_fd.get(), data, size);
    return m_writeError == 0;
}

bool DataFileWriter::truncate(int64_t size) {
    struct stat st {};
    if (!m_fd || size < 0 || ::fstat(m_fd.get(), &st) != 0 || st.st_size < size)
        return false;
    // An equal length succeeds with no system call. Because the file is opened with O_APPEND,
    // later writes land after the cut: 10 bytes cut to 4, then "xy", gives 6 bytes.
    return st.st_size == size || ::ftruncate(m_fd.get(), static_cast<off_t>(size)) == 0;
}

void DataFileWriter::close() {
    m_fd.reset();
}

void setDataFileWriteErrorForTesting(int error) {
    g_writeErrorForTesting.store(error);
}

}  // namespace zu
