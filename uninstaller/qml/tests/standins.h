#pragma once
// Stand-ins of the uninstaller's C++ types for the window's Qt Quick tests, registered under the
// real module names: a ZuUninstaller that records what the window asks of it (the tests emit
// its signals themselves) and an analytics singleton that records each event.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace zu::qmltest {

// What the stand-ins answer; the QML singleton "Scenario" of module "zu.test" 1.0.
class Scenario : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool gameRunning MEMBER m_gameRunning NOTIFY changed)
public:
    static Scenario* instance();
    bool gameRunning() const { return m_gameRunning; }
signals:
    void changed();

private:
    bool m_gameRunning = false;
};

class ZuUninstaller : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appName MEMBER m_appName)
    Q_PROPERTY(QString appNameEn MEMBER m_appNameEn)
    Q_PROPERTY(QString gameAppCode MEMBER m_gameAppCode)
    Q_PROPERTY(QString gameExeName MEMBER m_gameExeName)
    Q_PROPERTY(QString gameCompanyName MEMBER m_gameCompanyName)
    Q_PROPERTY(QString gameProductName MEMBER m_gameProductName)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
public:
    explicit ZuUninstaller(QObject* parent = nullptr);
    QStringList calls() const { return m_calls; }
    Q_INVOKABLE bool isGameRunning();
    Q_INVOKABLE void quitAndDelSelf() { record(QStringLiteral("quitAndDelSelf")); }

signals:
    void uninstall();
    void progress(int progress, int deletedFile, int totalFile, QString curFileName, int status);
    void finish();
    void error(QString msg);
    void callsChanged();

private:
    void record(const QString& call);
    QString m_appName, m_appNameEn, m_gameAppCode, m_gameExeName, m_gameCompanyName, m_gameProductName;
    QStringList m_calls;
};

// The analytics singleton: each event as {"id": number, "properties": map}.
class DataTrackManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList events MEMBER m_events NOTIFY eventsChanged)
public:
    using QObject::QObject;
    Q_INVOKABLE void clearEvents();
    Q_INVOKABLE void track(qint64 eventId, const QVariantMap& infos = {}, bool is_flush = true);

signals:
    void eventsChanged();

private:
    QVariantList m_events;
};

// Registers the stand-ins, once per process. GUI thread.
void registerStandIns();

}  // namespace zu::qmltest
