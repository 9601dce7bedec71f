#pragma once
// Shared pieces of the tracking tests: one application object per test process, captured log
// lines, the local analytics server wired in through the URL override, and record parsing.
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <string>

#include "tools/analytics_server/analytics_server.h"

namespace zu::testsupport {

// Makes the process's QCoreApplication (once) with the launcher's organisation and a Chinese
// application name, so settings land in the sandbox. GUI thread.
void ensureApplication();

// Collects every Qt message from any thread while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // Returns the messages so far. Any thread.
    QStringList lines() const;
    // Returns whether a message contains `text`. Any thread.
    bool contains(const QString& text) const;
    // Waits until a message contains `text`; returns whether one did in time. Any thread.
    bool waitFor(const QString& text, std::chrono::milliseconds timeout) const;
};

// A started local analytics server that the analytics base URL points at for this process.
class LocalAnalyticsServer {
public:
    LocalAnalyticsServer();
    ~LocalAnalyticsServer();
    testserver::AnalyticsServer& server() { return m_server; }

private:
    testserver::AnalyticsServer m_server;
};

// Returns a record text as a JSON object (empty when it does not parse). Pure.
QJsonObject parseRecord(const std::string& record);

// Returns the storage folder for the staging file inside the sandbox (created). I/O.
QString storageFolder();

}  // namespace zu::testsupport
