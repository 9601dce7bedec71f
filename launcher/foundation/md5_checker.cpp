#include "launcher/foundation/md5_checker.h"

#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "launcher/foundation/file_util.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zu {
namespace {

constexpr std::size_t kReadBlockSize = 10240;

long readRetryingInterrupts(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

}  // namespace

Md5Checker::Md5Checker(ReadBlock readBlock)
    : m_readBlock(readBlock ? std::move(readBlock) : ReadBlock(readRetryingInterrupts)) {}

bool Md5Checker::fileMd5(const std::wstring& path, std::string& out) const {
    const std::string file = toFsPath(path).string();
    // Non-blocking open and a check of what was opened: a FIFO or device swapped in for a file
    // must fail the check, never hang it.
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    QCryptographicHash hash(QCryptographicHash::Md5);
    char buffer[kReadBlockSize];
    for (;;) {
        const long n = m_readBlock(fd.get(), buffer, sizeof buffer);
        if (n < 0)
            return false;  // a read error is no end of file: never hash a prefix
        if (n == 0)
            break;
        hash.addData(buffer, static_cast<int>(n));
    }
    out = hash.result().toHex().toStdString();
    return true;
}

bool Md5Checker::checkByMd5(const std::wstring& path, const std::string& expected) const {
    std::string actual;
    if (!fileMd5(path, actual))
        return false;
    return actual.size() == expected.size() && actual == platform::asciiLower(expected);
}

}  // namespace zu
