/*
 * Test doubles for the uninstaller's C++ types. QML calls on the fake ZuUninstaller and tracked
 * events land in lists that the tests read back, and the Scenario singleton decides what
 * isGameRunning answers.
 */
#include "uninstaller/qml/tests/standins.h"

#include <QQmlEngine>
#include <QtQml>

namespace zu::qmltest {

Scenario* Scenario::instance() {
    // Built on first call and shared by the QML singleton and isGameRunning.
    static Scenario scenario;
    return &scenario;
}

ZuUninstaller::ZuUninstaller(QObject* parent) : QObject(parent) {
    // A test that emits uninstall sees "uninstall" added to calls.
    connect(this, &ZuUninstaller::uninstall, this, [this] { record(QStringLiteral("uninstall")); });
}

bool ZuUninstaller::isGameRunning() {
    // With gameExeName "G", appName "A" and appNameEn "E", this records "isGameRunning G A E".
    record(QStringLiteral("isGameRunning ") + m_gameExeName + QLatin1Char(' ') + m_appName +
           QLatin1Char(' ') + m_appNameEn);
    return Scenario::instance()->gameRunning();
}

void ZuUninstaller::record(const QString& call) {
    m_calls.append(call);
    emit callsChanged();
}

void DataTrackManager::clearEvents() {
    m_events.clear();
    emit eventsChanged();
}

// The flush flag is not looked at; each call only appends one event and notifies.
void DataTrackManager::track(qint64 eventId, const QVariantMap& infos, bool) {
    m_events.append(QVariantMap{{QStringLiteral("id"), eventId}, {QStringLiteral("properties"), infos}});
    emit eventsChanged();
}

void registerStandIns() {
    qmlRegisterType<ZuUninstaller>("zu.qml.ZuUninstaller", 1, 0, "ZuUninstaller");
    qmlRegisterSingletonInstance("zu.datatrack.DataTrackManager", 1, 0, "ZuDataTrackManager",
                                 new DataTrackManager(qApp));
    qmlRegisterSingletonInstance("zu.test", 1, 0, "Scenario", Scenario::instance());
}

}  // namespace zu::qmltest
