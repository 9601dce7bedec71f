#pragma once
// Crash and event reporting: keeps every event as a report in the database folder, uploads
// reports on a thread of its own (those left by earlier runs first), and writes a report
// when the process crashes.
#include "crashreport/envelope_uploader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zu::crashreport {

struct CrashReporterOptions {
    std::string dsn;
    std::string databasePath;  // UTF-8
    std::string release;
    bool debug = false;  // diagnostics on standard error (never the DSN)
    bool installCrashHandler = true;
    UploadTimeouts timeouts;
};

class CrashReporter {
public:
    // Returns a running reporter, or null when the DSN is malformed (then no folder is made)
    // or the database folder cannot be made. I/O; main thread.
    static std::unique_ptr<CrashReporter> start(const CrashReporterOptions& options);

    // Closes (see close). Main thread.
    ~CrashReporter();

    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Sets the user of every later event, crashes included. Any thread.
    void setUser(const std::string& id, const std::string& username);

    // Stores a message event and queues it for upload. Returns its event id, "" when it could
    // not be stored. I/O; any thread.
    std::string captureMessage(const std::string& level, const std::string& logger,
                               const std::string& message);

    // Waits until every queued report was handled, at most `timeout`. Returns true when the
    // queue ran empty. Any thread but the upload thread.
    bool flush(std::chrono::milliseconds timeout);

    // Stops the upload thread (a running transfer is aborted; unsent reports stay for the next
    // start) and removes the crash handler. Idempotent. Main thread.
    void close();

    // The folder holding the stored reports. No I/O.
    const std::filesystem::path& reportFolder() const;

private:
    CrashReporter(const CrashReporterOptions& options, Dsn dsn);
    std::string eventFieldsLocked() const;
    void publishCrashFieldsLocked();
    void uploadLoop();

    CrashReporterOptions m_options;
    EnvelopeUploader m_uploader;
    std::filesystem::path m_reportFolder;
    bool m_ownsCrashHandler = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<std::filesystem::path> m_queue;
    bool m_busy = false;
    bool m_closing = false;
    std::atomic<bool> m_cancel{false};
    std::string m_userId;
    std::string m_username;
    std::thread m_thread;
};

}  // namespace zu::crashreport
