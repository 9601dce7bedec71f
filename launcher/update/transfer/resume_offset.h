#pragma once
// Where an interrupted download of a file picks up. The downloader resumes from it and the
// scheduler credits it as already done, so the two always agree and progress never passes the
// file's size.
#include <cstdint>
#include <string>

namespace zu {

// Returns the resume offset for a record count, the data file's size (-1: unknown) and the
// file's size: the count (0 when negative), cut to the data file's size, and 0 when it passes
// the file's size or that size is not known (<= 0): such data cannot belong to this file.
// Pure; any thread.
int64_t resumeOffset(int64_t recorded, int64_t dataSize, int64_t fileSize);

// Returns resumeOffset of the ".dwn" record beside dataPath (read by stream extraction:
// leading white space skipped; empty or unreadable counts are 0) and of the data file's size;
// 0 without a record or data file. Does I/O; any thread.
int64_t resumeOffset(const std::wstring& dataPath, int64_t fileSize);

}  // namespace zu
