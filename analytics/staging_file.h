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

// Removes the file at `path` when it is an empty regular file of this user, so the last program
// that reads it leaves no empty file behind. A file with records, a link (never followed) or
// anything else in its place stays. Returns true when no such empty file remains (also when
// there was none). Does file I/O; any thread.
bool removeEmptyStagingFile(const std::string& path);

}  // namespace zu::analytics
