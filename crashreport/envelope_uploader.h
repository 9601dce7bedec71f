#pragma once
// Sends one envelope to the crash server with libcurl.
#include "crashreport/dsn.h"

#include <atomic>
#include <chrono>
#include <string>

namespace zu::crashreport {

enum class UploadResult {
    Sent,      // the server took it
    Rejected,  // the server refused it for good (4xx other than 429): do not send it again
    Failed,    // unreachable, timed out, cancelled or busy server: try again at a later start
};

struct UploadTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds total{20000};
};

class EnvelopeUploader {
public:
    EnvelopeUploader(Dsn dsn, UploadTimeouts timeouts);

    // Posts `envelope`; `cancel` aborts a running transfer. Returns the outcome and the HTTP
    // status (0 without a reply). Blocking I/O; the upload thread.
    UploadResult upload(const std::string& envelope, const std::atomic<bool>& cancel,
                        long* httpStatus = nullptr) const;

private:
    Dsn m_dsn;
    UploadTimeouts m_timeouts;
};

}  // namespace zu::crashreport
