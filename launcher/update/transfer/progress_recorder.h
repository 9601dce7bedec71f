#pragma once
// The ".dwn" record beside a data file: the decimal count of the data file's bytes known to be
// written. It survives a cancel or a failure so the next download of the path resumes, and
// goes when the download finishes. It sits in a folder other accounts may write: whatever stands
// at its name is never read or written through (a link) or waited on (a FIFO).
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace zu {

// Suffix of a data file's record.
inline constexpr const char* kRecordSuffix = ".dwn";

class ProgressRecorder {
public:
    ProgressRecorder() = default;
    // Closes the record; the file stays. Same thread as the other calls.
    ~ProgressRecorder();
    ProgressRecorder(const ProgressRecorder&) = delete;
    ProgressRecorder& operator=(const ProgressRecorder&) = delete;

    // Returns whether the record of an existing data file is open: reads the count it holds
    // (0 when absent, empty, unreadable or not a regular file) and writes it straight back to a
    // record made anew under its name, so the record is on disk from now on. False for an empty
    // path or a missing data file. Does I/O; one thread.
    bool init(const std::wstring& dataPath);

    // Returns the count read by init or last written. No I/O; one thread.
    int64_t recordedSize() const { return m_recorded; }

    // Returns the system error number of the last failed init or update (0 when it had none,
    // as for a missing data file). No I/O; one thread.
    int lastError() const { return m_error; }

    // Returns whether `bytes` replaced the count on disk. Does I/O; one thread.
    bool update(int64_t bytes);

    // Closes and deletes the record; a record that cannot be deleted is only logged. Does I/O.
    void remove();

    // Closes the record; the file stays. Does I/O; one thread.
    void close();

    // Returns the count the record at recordPath holds, read as a stream extraction would
    // (leading white space skipped); 0 when it is missing, empty, unreadable, negative or not a
    // regular file. Does I/O; any thread.
    static int64_t readCount(const std::wstring& recordPath);

private:
    bool m_initialised = false;
    std::wstring m_recordPath;
    int64_t m_recorded = 0;
    int m_error = 0;
    platform::UniqueFd m_fd;  // the open record; every count is written at its start, unbuffered
    size_t m_textLength = 0;  // characters of the count on disk
};

}  // namespace zu
