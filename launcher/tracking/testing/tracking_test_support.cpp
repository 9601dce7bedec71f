/*
 * Implements the tracking test helpers. A process-wide Qt message handler appends each message to
 * a locked list and wakes waiters. The local analytics server publishes its base URL through the
 * override variable. Small helpers parse records and create the sandbox storage folder.
 */
#include "launcher/tracking/testing/tracking_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "analytics/service_urls.h"
#include "platform/qt/registry_settings.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/sandbox.h"

namespace zu::testsupport {
namespace {

std::mutex g_logMutex;
std::condition_variable g_logChanged;
QStringList g_lines;
QtMessageHandler g_previousHandler = nullptr;

// Runs on whichever thread logs. The lock is released before notify so a woken waiter can take it
// at once.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    {
        std::lock_guard lock(g_logMutex);
        g_lines.append(message);
    }
    g_logChanged.notify_all();
}

// The caller must hold g_logMutex. This is a substring search, so text can match part of a longer
// message.
bool containsLocked(const QString& text) {
    for (const QString& line : g_lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

}  // namespace

void ensureApplication() {
    zu::testing::ensureCoreApplication("tracking_test");  // lives until exit
    platform::installRegistrySettings();
    QCoreApplication::setOrganizationName(QStringLiteral("VyGame"));
    QCoreApplication::setApplicationName(QString::fromUtf8("雾港传说"));
}

// Clears the lines from earlier captures and keeps the replaced handler for the destructor to
// restore. The list and the saved handler are globals, so two live captures would share them.
LogCapture::LogCapture() {
    std::lock_guard lock(g_logMutex);
    g_lines.clear();
    g_previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(g_previousHandler);
}

QStringList LogCapture::lines() const {
    std::lock_guard lock(g_logMutex);
    return g_lines;
}

bool LogCapture::contains(const QString& text) const {
    std::lock_guard lock(g_logMutex);
    return containsLocked(text);
}

bool LogCapture::waitFor(const QString& text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(g_logMutex);
    // The predicate is checked before the first wait and after each wake, so text logged before
    // the call is found at once.
    return g_logChanged.wait_for(lock, timeout, [&] { return containsLocked(text); });
}

LocalAnalyticsServer::LocalAnalyticsServer() {
    EXPECT_TRUE(m_server.start());
    // The last argument 1 overwrites any existing override, so each new server redirects the
    // analytics base URL to itself.
    setenv(analytics::kAnalyticsUrlOverrideVariable, m_server.baseUrl().c_str(), 1);
}

LocalAnalyticsServer::~LocalAnalyticsServer() {
    m_server.stop();
}

QJsonObject parseRecord(const std::string& record) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(record)).object();
}

QString storageFolder() {
    const QString folder = QString::fromStdString(testing::sandboxDir()) + QStringLiteral("/appdata");
    // mkpath also succeeds when the folder already exists.
    QDir().mkpath(folder);
    return folder;
}

}  // namespace zu::testsupport
