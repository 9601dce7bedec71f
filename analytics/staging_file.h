#pragma once
// The staging file: one record per line, read once by the kit and then emptied.
#include <cstddef>
#include <string>
#include <vector>

namespace zu::analytics {

// Reads the newest `maxRecords` record lines of the file at `path` (a line counts when it is a
// JSON object, "{" first and "}" last) in file order, then truncates the file to empty, creating
// it when it is missing. With `maxRecords` 0 nothing is read but the file is still emptied.
// A symbolic link, a file that is not regular or one owned by another user is neither read nor
// changed (a warning goes to standard error). Does file I/O; any thread.
std::vector<std::string> takeStagedRecords(const std::string& path, std::size_t maxRecords);

}  // namespace zu::analytics
