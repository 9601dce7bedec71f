/*
 * Gives byte-level access to an executable image held in memory or in an open file. Every read is
 * checked against the image size with contains(). The typed readers build 16-, 32- and 64-bit
 * integers in either byte order on top of read(). FileImageSource owns its descriptor and closes
 * it on destruction or move-assignment. A moved-from object holds -1, so it closes nothing.
 */
#include "platform/image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace zu::platform {

namespace {

// Builds the value from the most significant byte down; for little endian it walks the buffer
// backwards. Example: bytes 34 12 read as little endian give 0x1234. A short read gives nothing.
template <typename T>
std::optional<T> readUnsigned(const ImageSource& source, std::uint64_t offset, bool bigEndian) {
    std::uint8_t bytes[sizeof(T)];
    if (!source.read(offset, bytes, sizeof(T)))
        return std::nullopt;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        const std::size_t index = bigEndian ? i : sizeof(T) - 1 - i;
        value = static_cast<T>((value << 8) | bytes[index]);
    }
    return value;
}

}  // namespace

bool ImageSource::contains(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t total = size();
    // The subtraction keeps offset + length from overflowing. Offset 10 and length UINT64_MAX on a
    // 100-byte image fail the second test, and an offset past the end fails the first before total
    // - offset could wrap.
    return offset <= total && length <= total - offset;
}

std::optional<std::vector<std::uint8_t>> ImageSource::readBytes(std::uint64_t offset,
                                                                std::size_t length) const {
    if (!contains(offset, length))
        return std::nullopt;
    std::vector<std::uint8_t> bytes(length);
    // A zero-length read within bounds returns an empty vector without calling read().
    if (length != 0 && !read(offset, bytes.data(), length))
        return std::nullopt;
    return bytes;
}

std::optional<std::uint16_t> ImageSource::readU16(std::uint64_t offset, bool bigEndian) const {
    return readUnsigned<std::uint16_t>(*this, offset, bigEndian);
}

std::optional<std::uint32_t> ImageSource::readU32(std::uint64_t offset, bool bigEndian) const {
    return readUnsigned<std::uint32_t>(*this, offset, bigEndian);
}

std::optional<std::uint64_t> ImageSource::readU64(std::uint64_t offset, bool bigEndian) const {
    return readUnsigned<std::uint64_t>(*this, offset, bigEndian);
}

bool MemoryImageSource::read(std::uint64_t offset, void* out, std::size_t length) const {
    if (!contains(offset, length))
        return false;
    if (length != 0)
        std::memcpy(out, m_data + offset, length);
    return true;
}

std::optional<FileImageSource> FileImageSource::open(const std::string& utf8Path, int* errorNumber) {
    // Non-blocking, so a FIFO in place of a program cannot stall the caller; regular files
    // ignore the flag.
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return std::nullopt;
    }
    struct stat status {};
    // Only regular files are accepted. A directory reports EISDIR and any other kind, such as a
    // FIFO, reports EACCES; readFileVersion maps both to AccessDenied. If fstat fails, status
    // stays zeroed and EACCES is reported.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (errorNumber)
            *errorNumber = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
        ::close(fd);
        return std::nullopt;
    }
    // The size is taken once, here. contains() checks reads against it, not against the file's
    // size at the time of the read.
    return FileImageSource(fd, static_cast<std::uint64_t>(status.st_size));
}

FileImageSource::FileImageSource(FileImageSource&& other) noexcept : m_fd(other.m_fd), m_size(other.m_size) {
    other.m_fd = -1;
}

FileImageSource& FileImageSource::operator=(FileImageSource&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_size = other.m_size;
        other.m_fd = -1;
    }
    return *this;
}

FileImageSource::~FileImageSource() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileImageSource::read(std::uint64_t offset, void* out, std::size_t length) const {
    if (!contains(offset, length))
        return false;
    auto* cursor = static_cast<std::uint8_t*>(out);
    while (length > 0) {
        const ssize_t got = ::pread(m_fd, cursor, length, static_cast<off_t>(offset));
        // A read interrupted by a signal is retried at the same offset.
        if (got < 0 && errno == EINTR)
            continue;
        // A file that shrank under us ends the read instead of looping.
        if (got <= 0)
            return false;
        cursor += got;
        offset += static_cast<std::uint64_t>(got);
        // A short read advances the cursor and the offset by what arrived, and the loop asks for
        // the rest.
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace zu::platform
