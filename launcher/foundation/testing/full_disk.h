#pragma once
// A file system that really fills, for tests of what a full disk does to a write.
#include <sys/types.h>

#include <filesystem>

namespace zu::testing {

// Fills the file system that holds `folder` with a file "filler" until no byte fits, then gives
// `room` bytes back. Returns whether the file system became full. Does I/O; any thread.
bool fillDisk(const std::filesystem::path& folder, off_t room = 0);

}  // namespace zu::testing
