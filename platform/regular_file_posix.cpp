/*
 * Opens, creates, writes and reads files so that nothing planted at a name is followed or waited
 * on. Every open adds O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC through openFlags, then passes through
 * keepRegular, which drops anything but a regular file and turns blocking back on.
 * createFreshFileAt removes the name and recreates it exclusively. replaceFile builds on it with
 * writeDurably and a rename, and readRegularFile pairs an open with readAll.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zu::platform {
namespace {

// Rounds of unlink-then-create before giving up with EEXIST; a round is lost only when something
// else takes the name between the two calls.
constexpr int kFreshTries = 8;

// Keeps the descriptor only when it is a regular file; the others fail with their errno.
UniqueFd keepRegular(UniqueFd fd) {
    if (!fd) {
        // O_NONBLOCK makes a FIFO without a reader ENXIO; a folder opened for writing is EISDIR.
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        // The descriptor is closed before errno is set, so a close inside reset cannot overwrite
        // the error being reported.
        fd.reset();
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return fd;
    }
    // O_NONBLOCK only kept the open from waiting on a FIFO; clearing it here makes reads and
    // writes on the regular file block as usual.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return UniqueFd();
    return fd;
}

int openFlags(int flags) {
    return flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
}

}  // namespace

UniqueFd openRegularFile(const std::filesystem::path& path, int flags, mode_t mode) {
    return keepRegular(UniqueFd(::open(path.c_str(), openFlags(flags), mode)));
}

UniqueFd openRegularFileAt(int folderFd, const std::string& name, int flags, mode_t mode) {
    return keepRegular(UniqueFd(::openat(folderFd, name.c_str(), openFlags(flags), mode)));
}

UniqueFd createFreshFileAt(int folderFd, const std::string& name, mode_t mode) {
    for (int attempt = 0; attempt < kFreshTries; ++attempt) {
        // unlink takes the name away, a link's target stays; a folder refuses with EISDIR.
        if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT)
            return UniqueFd();
        // O_EXCL with O_CREAT fails on any entry at the name, a link included, so the file here is
        // only ever made new.
        UniqueFd fd(::openat(folderFd, name.c_str(), openFlags(O_WRONLY | O_CREAT | O_EXCL), mode));
        if (fd || errno != EEXIST)
            return keepRegular(std::move(fd));
    }
    errno = EEXIST;
    return UniqueFd();
}

UniqueFd createFreshFile(const std::filesystem::path& path, mode_t mode) {
    return createFreshFileAt(AT_FDCWD, path.string(), mode);
}

int writeAll(int fd, const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would otherwise repeat for ever, so it becomes EIO.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        next += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int writeDurably(UniqueFd fd, const std::string& content) {
    int error = writeAll(fd.get(), content);
    if (!error && ::fsync(fd.get()) != 0)
        error = errno;
    // Some file systems tell of a full disk only when the file is closed.
    if (::close(fd.release()) != 0 && !error)
        error = errno;
    return error;
}

std::optional<std::string> readAll(int fd, size_t limit) {
    constexpr size_t kChunk = 64 * 1024;
    std::string text;
    while (text.size() < limit) {
        const size_t filled = text.size();
        // Grows by at most 64 KiB and never past limit: with limit 70000 the first read gets room
        // for 65536 bytes and the second for the remaining 4464.
        text.resize(filled + std::min(kChunk, limit - filled));
        const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        // Trims to what was actually read, or back to filled on an error, so text never keeps
        // unread bytes.
        text.resize(filled + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
    }
    return text;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t limit) {
    const UniqueFd fd = openRegularFile(path, O_RDONLY);
    if (!fd)
        return std::nullopt;
    return readAll(fd.get(), limit);
}

int replaceFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
    std::filesystem::path temp = path;
    // The temporary name sits in the same folder as path, so the rename stays on one file system.
    temp += ".tmp";
    UniqueFd fd = createFreshFile(temp, mode);
    if (!fd)
        return errno;
    int error = writeDurably(std::move(fd), content);
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.c_str());
        // unlink may have changed errno; it is set back to the error being returned.
        errno = error;
        return error;
    }
    // The rename is only durable once the folder entry reaches the disk.
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    const UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        ::fsync(folder.get());
    return 0;
}

}  // namespace zu::platform
