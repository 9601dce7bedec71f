#pragma once
// Crash reporting of the launcher process: one reporter, started at start-up and closed at
// shut-down.
#include <QString>

#include <chrono>
#include <string>

namespace zu {

constexpr std::chrono::milliseconds kCrashReportFlushLimit{500};

struct CrashReportSettings {
    QString dsn;
    QString databasePath;
    QString release;
    QString userId;
};

// Starts reporting; sets the user ("id" and "username" = userId), sends the "user_login" event
// (level info, logger "custom") and waits for it at most kCrashReportFlushLimit. Returns false
// when `dsn` is empty or malformed or the reporter does not start. Strings are UTF-8.
// I/O; main thread.
bool initCrashReporting(const std::string& dsn, const std::string& databasePath, const std::string& release,
                        const std::string& userId, bool debug);

// Logs "init sentry", gathers the settings from the configuration (DSN "dsn", release =
// version, database = the roaming application-data folder + "/" + appCode, user = device id)
// and starts reporting with them. I/O; main thread, after the configuration is loaded.
void initSentry();

// Starts reporting with `settings` unless the DSN is empty (then logs "dsn is empty"). Never
// logs the DSN. I/O; main thread.
void startCrashReporting(const CrashReportSettings& settings);

// Flushes for at most kCrashReportFlushLimit, then closes. No-op when not started. Main thread.
void closeCrashReporting();

}  // namespace zu
