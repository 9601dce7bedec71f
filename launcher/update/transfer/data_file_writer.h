#pragma once
// The append-only data file of a download: every write goes to its end and reaches the file at
// once, so whatever a progress record counts is in the file. The file sits in a folder other
// accounts may write: a name that is not a regular file there (a link, a FIFO) is never opened.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace zu {

class DataFileWriter {
public:
    DataFileWriter() = default;
    // Closes the file. Same thread as the other calls.
    ~DataFileWriter();
    DataFileWriter(const DataFileWriter&) = delete;
    DataFileWriter& operator=(const DataFileWriter&) = delete;

    // Returns whether the regular file at path is open for appending, created (with missing
    // parent folders) when absent. Does I/O; one thread at a time.
    bool open(const std::wstring& path);

    // Returns whether a new, empty file is open at path (with missing parent folders): whatever
    // stood at that name is removed by name first, never written through. Does I/O; one thread.
    bool create(const std::wstring& path);

    // Returns whether every byte was appended; false when not open or empty.
    // Does I/O; one thread at a time.
    bool write(const std::vector<char>& data);
    // The same for `size` bytes at `data`.
    bool write(const char* data, size_t size);

    // Returns whether the file now holds exactly its first `size` bytes (longer files are cut;
    // a shorter one is left alone and fails). Does I/O; one thread at a time.
    bool truncate(int64_t size);

    // Closes the file if open. Does I/O; one thread at a time.
    void close();

    // Returns whether the file is open. No I/O; one thread at a time.
    bool isOpen() const { return static_cast<bool>(m_fd); }

    // Returns the system error number of the last failed open, create or write (0 when it had
    // none, as for a write refused before the file was touched): ELOOP or ENXIO for a name that
    // is not a regular file, ENOSPC for a full disk. No I/O; one thread at a time.
    int lastWriteError() const { return m_writeError; }

private:
    bool openFile(const std::wstring& path, bool fresh);

    platform::UniqueFd m_fd;
    int m_writeError = 0;
};

// Makes every later write fail with the system error number `error` before touching the file
// (0 restores real writes), so tests can fill a disk. Any thread; affects the whole process.
void setDataFileWriteErrorForTesting(int error);

}  // namespace zu
