#pragma once
// The append-only data file of a download: every write goes to its end and is flushed at once,
// so whatever a progress record counts is in the file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace zu {

class DataFileWriter {
public:
    DataFileWriter() = default;
    // Closes the file. Same thread as the other calls.
    ~DataFileWriter();
    DataFileWriter(const DataFileWriter&) = delete;
    DataFileWriter& operator=(const DataFileWriter&) = delete;

    // Returns whether the file at path is open for appending, created (with missing parent
    // folders) when absent. Does I/O; one thread at a time.
    bool open(const std::wstring& path);

    // Returns whether every byte was appended and flushed; false when not open or empty.
    // Does I/O; one thread at a time.
    bool write(const std::vector<char>& data);
    // The same for `size` bytes at `data`.
    bool write(const char* data, size_t size);

    // Returns whether the file now holds exactly its first `size` bytes (longer files are cut;
    // a shorter one is left alone and fails). Does I/O; one thread at a time.
    bool truncate(int64_t size);

    // Flushes and closes the file if open. Does I/O; one thread at a time.
    void close();

    // Returns whether the file is open. No I/O; one thread at a time.
    bool isOpen() const { return m_opened; }

    // Returns the system error number of the last failed write (0 when it had none, as for a
    // write refused before the file was touched). No I/O; one thread at a time.
    int lastWriteError() const { return m_writeError; }

private:
    std::FILE* m_file = nullptr;
    bool m_opened = false;
    int m_writeError = 0;
    std::filesystem::path m_path;
};

// Makes every later write fail with the system error number `error` before touching the file
// (0 restores real writes), so tests can fill a disk. Any thread; affects the whole process.
void setDataFileWriteErrorForTesting(int error);

}  // namespace zu
