#pragma once
// Where an interrupted download of a file picks up. The downloader resumes from it and the
// scheduler credits it as already done, so the two always agree and progress never passes the
// file's size.
#include <cstdint>
#include <string>

namespace zu {

// Returns the count in the ".dwn" record beside dataPath (stream extraction: leading white
// space skipped; empty, unreadable or negative counts are 0), but never more than the data
// file holds nor, when fileSize > 0, more than fileSize. 0 without a record or data file.
// Does I/O; any thread.
int64_t resumeOffset(const std::wstring& dataPath, int64_t fileSize);

}  // namespace zu
