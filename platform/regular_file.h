#pragma once
// Files in folders that other accounts may write (the installation and everything below it, its
// temp folder, the game's folders, the registry store). A name planted there is never followed
// (a link) or waited on (a FIFO): only a regular file is opened, and a new or temporary file is
// made under a name nobody else holds. POSIX only.
//
// Every function does I/O and may be called on any thread. A failure is an empty descriptor (or
// an error number) with errno set: ELOOP for a link at the name, EISDIR for a folder, ENXIO for
// anything else that is not a regular file (a FIFO, a socket, a device), otherwise the system's
// own error number (ENOSPC for a full disk, ENOENT for a missing file or folder).
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace zu::platform {

// Opens the regular file at `path` with `flags` (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT,
// O_APPEND or O_TRUNC as needed; O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are always added). Reads and
// writes on the descriptor then block as usual.
UniqueFd openRegularFile(const std::filesystem::path& path, int flags, mode_t mode = 0644);
// The same for `name` inside the open folder `folderFd`.
UniqueFd openRegularFileAt(int folderFd, const std::string& name, int flags, mode_t mode = 0644);

// Makes a new, empty regular file at `path`, opened for writing: whatever stands at that name
// (a file, a link, a FIFO; never a folder, which fails with EISDIR) is removed by name first, never
// through a link, then the file is created exclusively. A name taken again in between is retried
// a few times, then fails with EEXIST.
UniqueFd createFreshFile(const std::filesystem::path& path, mode_t mode = 0644);
// The same for `name` inside the open folder `folderFd`.
UniqueFd createFreshFileAt(int folderFd, const std::string& name, mode_t mode = 0644);

// Writes all `size` bytes to `fd`. Returns 0 or the system error number; a write that makes no
// progress is EIO, never a loop.
int writeAll(int fd, const void* data, size_t size);
inline int writeAll(int fd, const std::string& data) {
    return writeAll(fd, data.data(), data.size());
}

// Writes all of `content` to the new file `fd`, flushes it to disk and closes it. Returns 0 or the
// system error number (a close that reports a full disk counts).
int writeDurably(UniqueFd fd, const std::string& content);

// Returns the bytes left to read from `fd`, at most `limit` of them; nothing when a read fails.
std::optional<std::string> readAll(int fd, size_t limit = std::numeric_limits<size_t>::max());

// Returns the bytes of the regular file at `path` (see openRegularFile), at most `limit` of them;
// nothing when it is missing, is not a regular file or a read fails.
std::optional<std::string> readRegularFile(const std::filesystem::path& path,
                                           size_t limit = std::numeric_limits<size_t>::max());

// Replaces the file at `path` with `content` so readers see the old or the new bytes, never a
// mix: writes a fresh "<path>.tmp" (see createFreshFile), syncs it and renames it over `path`
// (a link at `path` is replaced itself, never its target), then syncs the folder. Returns 0 or
// the system error number; on failure `path` is untouched and the temporary file gone.
int replaceFile(const std::filesystem::path& path, const std::string& content, mode_t mode = 0644);

}  // namespace zu::platform
