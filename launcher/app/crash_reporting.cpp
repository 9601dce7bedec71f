/*
 * Keeps the process's single crash reporter in a file-local pointer. initCrashReporting replaces
 * that reporter and closeCrashReporting flushes and drops it. The configuration-facing entry
 * points, initSentry and startCrashReporting, convert Qt strings to UTF-8 std::strings and pass
 * them to initCrashReporting. initSentry must run after the configuration is loaded, because every
 * setting comes from ConfigUtil.
 */
#include "launcher/app/crash_reporting.h"

#include "crashreport/crash_reporter.h"
#include "launcher/foundation/config_util.h"

#include <QStandardPaths>
#include <QtDebug>

#include <memory>

namespace zu {
namespace {

// Null while no reporter runs; it is replaced only in initCrashReporting and reset only in
// closeCrashReporting.
std::unique_ptr<crashreport::CrashReporter> g_reporter;

}  // namespace

bool initCrashReporting(const std::string& dsn, const std::string& databasePath, const std::string& release,
                        const std::string& userId, bool debug) {
    // An empty DSN returns before the close below, so a reporter that is already running stays up.
    if (dsn.empty())
        return false;
    // Closing first means a second call replaces the running reporter instead of leaving two
    // alive.
    closeCrashReporting();
    crashreport::CrashReporterOptions options;
    options.dsn = dsn;
    options.databasePath = databasePath;
    options.release = release;
    options.debug = debug;
    g_reporter = crashreport::CrashReporter::start(options);
    if (!g_reporter)
        return false;
    g_reporter->setUser(userId, userId);
    g_reporter->captureMessage("info", "custom", "user_login");
    // The wait is bounded, so start-up continues after at most the flush limit even when the
    // server is slow; with a fast server the login event has already arrived by the time this
    // returns.
    g_reporter->flush(kCrashReportFlushLimit);
    return true;
}

void initSentry() {
    qDebug("init sentry");
    ConfigUtil* config = ConfigUtil::instance();
    CrashReportSettings settings;
    settings.dsn = config->getValue(QStringLiteral("dsn"), QString()).toString();
    settings.release = config->version();
    // Still named after the executable: the application identity is set later.
    settings.databasePath = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                            QLatin1Char('/') + config->appCode();
    settings.userId = config->deviceId();
    startCrashReporting(settings);
}

void startCrashReporting(const CrashReportSettings& settings) {
    if (settings.dsn.isEmpty()) {
        qDebug("dsn is empty");
        return;
    }
    if (settings.userId.isEmpty())
        qDebug("device_id is empty");
    // Debug output is always off on this path; only the direct initCrashReporting call can turn it
    // on.
    if (!initCrashReporting(settings.dsn.toStdString(), settings.databasePath.toStdString(),
                            settings.release.toStdString(), settings.userId.toStdString(), false))
        qWarning("crash reporting not started");
}

void closeCrashReporting() {
    if (!g_reporter)
        return;
    // The flush comes before the close, so pending events get up to kCrashReportFlushLimit to
    // leave.
    g_reporter->flush(kCrashReportFlushLimit);
    g_reporter->close();
    g_reporter.reset();
}

}  // namespace zu
