#include "crashreport/crash_reporter.h"

#include "crashreport/crash_handler.h"
#include "crashreport/envelope.h"
#include "crashreport/report_store.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <sys/utsname.h>
#include <cstdio>
#include <ctime>

namespace zu::crashreport {
namespace fs = std::filesystem;

namespace {

std::string isoTimestampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

nlohmann::json osContext() {
    utsname name{};
    if (uname(&name) != 0)
        return {{"name", "Linux"}};
    return {{"name", name.sysname}, {"version", name.release}, {"build", name.version}};
}

}  // namespace

std::unique_ptr<CrashReporter> CrashReporter::start(const CrashReporterOptions& options) {
    auto dsn = parseDsn(options.dsn);
    if (!dsn || options.databasePath.empty())
        return nullptr;
    if (!ReportStore(fs::u8path(options.databasePath) / "reports").open())
        return nullptr;
    return std::unique_ptr<CrashReporter>(new CrashReporter(options, std::move(*dsn)));
}

CrashReporter::CrashReporter(const CrashReporterOptions& options, Dsn dsn)
    : m_options(options),
      m_uploader(std::move(dsn), options.timeouts),
      m_reportFolder(fs::u8path(options.databasePath) / "reports") {
    // Our own reference: reports go out even when the program releases its curl state first.
    curl_global_init(CURL_GLOBAL_ALL);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& path : ReportStore(m_reportFolder).pending())
            m_queue.push_back(std::move(path));
    }
    if (m_options.installCrashHandler) {
        m_ownsCrashHandler = CrashHandler::install(m_reportFolder.string());
        std::lock_guard<std::mutex> lock(m_mutex);
        publishCrashFieldsLocked();
    }
    m_thread = std::thread([this] { uploadLoop(); });
}

CrashReporter::~CrashReporter() {
    close();
    curl_global_cleanup();
}

const fs::path& CrashReporter::reportFolder() const {
    return m_reportFolder;
}

std::string CrashReporter::eventFieldsLocked() const {
    nlohmann::json fields = {
        {"release", m_options.release},
        {"sdk", {{"name", "zu.crashreport"}, {"version", "1.0.0"}}},
        {"contexts", {{"os", osContext()}}},
    };
    if (!m_userId.empty() || !m_username.empty())
        fields["user"] = {{"id", m_userId}, {"username", m_username}};
    return fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CrashReporter::publishCrashFieldsLocked() {
    if (m_ownsCrashHandler)
        CrashHandler::setEventFields(eventFieldsLocked());
}

void CrashReporter::setUser(const std::string& id, const std::string& username) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userId = id;
    m_username = username;
    publishCrashFieldsLocked();
}

std::string CrashReporter::captureMessage(const std::string& level, const std::string& logger,
                                          const std::string& message) {
    const std::string eventId = makeEventId();
    nlohmann::json event;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closing)
            return {};
        event = nlohmann::json::parse(eventFieldsLocked());
    }
    event["event_id"] = eventId;
    event["timestamp"] = isoTimestampNow();
    event["platform"] = "native";
    event["level"] = level;
    event["logger"] = logger;
    event["message"] = {{"formatted", message}};

    const auto path = ReportStore(m_reportFolder).save(eventId, buildEventEnvelope(eventId, event));
    if (!path) {
        if (m_options.debug)
            std::fprintf(stderr, "crash report %s could not be stored\n", eventId.c_str());
        return {};
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closing)
            return eventId;  // stays stored for the next start
        m_queue.push_back(*path);
    }
    m_wake.notify_one();
    return eventId;
}

bool CrashReporter::flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_drained.wait_for(lock, timeout, [this] { return m_closing || (m_queue.empty() && !m_busy); }) &&
           m_queue.empty() && !m_busy;
}

void CrashReporter::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closing && !m_thread.joinable())
            return;
        m_closing = true;
    }
    m_cancel.store(true);
    m_wake.notify_all();
    m_drained.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_ownsCrashHandler) {
        CrashHandler::uninstall();
        m_ownsCrashHandler = false;
    }
}

void CrashReporter::uploadLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_closing || !m_queue.empty(); });
        if (m_closing)
            return;
        const fs::path path = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();

        UploadResult result = UploadResult::Rejected;  // an unreadable report cannot be sent
        long status = 0;
        if (const auto envelope = readWholeFile(path))
            result = m_uploader.upload(*envelope, m_cancel, &status);
        if (result != UploadResult::Failed) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
        if (m_options.debug)
            std::fprintf(stderr, "crash report %s: %s (HTTP %ld)\n", path.filename().string().c_str(),
                         result == UploadResult::Sent       ? "sent"
                         : result == UploadResult::Rejected ? "rejected"
                                                            : "kept",
                         status);

        lock.lock();
        m_busy = false;
        // The server cannot be reached now: keep the rest on disk for a later start rather
        // than waiting out a time-out for each.
        if (result == UploadResult::Failed)
            m_queue.clear();
        if (m_queue.empty())
            m_drained.notify_all();
    }
}

}  // namespace zu::crashreport
