/*
 * Fills a file system by appending 64 KiB blocks to one file until a write fails, then shrinks
 * that file to hand back the requested room.
 */
#include "launcher/foundation/testing/full_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zu::testing {

bool fillDisk(const std::filesystem::path& folder, off_t room) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::vector<char> block(1 << 16, 'f');
    off_t size = 0;
    ssize_t n = 0;
    while ((n = ::write(fd, block.data(), block.size())) > 0)
        size += n;
    const bool full = n < 0 && errno == ENOSPC;
    // When `room` is at least the filler's size, the file is truncated to nothing.
    const bool shrunk = ::ftruncate(fd, size > room ? size - room : 0) == 0;
    ::close(fd);
    return full && shrunk;
}

}  // namespace zu::testing
