#pragma once
// Recording stand-ins of the engine types that the launcher's window uses, registered under
// the real module names by the QML test program. Signals that the engine emits are emitted by
// the tests themselves (QML can call a signal like a method).
#include "launcher/qml/tests/window/recording_object.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace zu::qmltest {

// What the stand-ins answer; one per process, reachable from QML as the singleton "StandIns"
// of module "zu.test" 1.0.
class Scenario : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool gameExists MEMBER m_gameExists NOTIFY changed)
public:
    static Scenario* instance();

    bool gameExists() const { return m_gameExists; }

    // Empties the launcher's stored settings (the sandbox's settings file). GUI thread, I/O.
    Q_INVOKABLE void clearSettings();
    // One stored setting as the launcher's settings file holds it now. GUI thread, I/O.
    Q_INVOKABLE QVariant storedValue(const QString& key);
    // Puts a regular file where the settings file's folder must be, the folder set aside, so that
    // no write reaches the store (false); takes the file away and the folder back (true). GUI
    // thread, I/O.
    Q_INVOKABLE void setSettingsWritable(bool writable);
    // Folder for screenshots of the window's states (ZU_QML_SCREENSHOT_DIR), empty when none
    // are wanted. Any thread.
    Q_INVOKABLE QString screenshotDir() const;

signals:
    void changed();

private:
    bool m_gameExists = false;
};

class GameRunner : public RecordingObject {
    Q_OBJECT
public:
    using RecordingObject::RecordingObject;
    Q_INVOKABLE void startGame(bool fullscreen, const QString& resolution, bool unsupportedSettings) {
        record(QStringLiteral("startGame"), {fullscreen, resolution, unsupportedSettings});
    }
    Q_INVOKABLE void startGame(bool fullscreen, const QString& resolution) {
        startGame(fullscreen, resolution, false);
    }
    Q_INVOKABLE bool gameExists(const QString& gameName) {
        record(QStringLiteral("gameExists"), {gameName});
        return Scenario::instance()->gameExists();
    }
    Q_INVOKABLE bool gameExists() { return gameExists(QString()); }
    Q_INVOKABLE bool isGameRunning(const QString& gameName) {
        record(QStringLiteral("isGameRunning"), {gameName});
        return false;
    }
    Q_INVOKABLE bool isGameRunning() { return isGameRunning(QString()); }

signals:
    void gameStart();
    void gameClose();
    void failure(QString msg);
};

class ZuUpdater : public RecordingObject {
    Q_OBJECT
public:
    explicit ZuUpdater(QObject* parent = nullptr);

signals:
    void downloadGame(QVariantList hosts, QVariantList pkgList);
    void updatePkgList(QString download_type, QVariantList hosts, QVariantList pkgList);
    void pause();
    void resume();
    void finished();
    void failure(int code, QString msg);
    void progressChanged(int progress, qlonglong completedBytes, qlonglong totalBytes, qlonglong speed,
                         int status);
};

class ZuLauncherUpdater : public RecordingObject {
    Q_OBJECT
public:
    explicit ZuLauncherUpdater(QObject* parent = nullptr);

signals:
    void update(QString appUrl);
    void cancel();
    void installLauncher(QString installPath);
    void finished(QString installPath);
    void failure(int code, QString msg);
    void progressChanged(int progress, qlonglong completedBytes, qlonglong totalBytes, qlonglong speed,
                         int status);
};

class GameConfigManager : public RecordingObject {
    Q_OBJECT
    Q_PROPERTY(QString gameVersion READ gameVersion CONSTANT)
    Q_PROPERTY(QString defaultGameVersion READ defaultGameVersion CONSTANT)
public:
    using RecordingObject::RecordingObject;
    QString gameVersion() const { return QStringLiteral("0.0.0"); }
    QString defaultGameVersion() const { return QStringLiteral("0.0.0"); }
    Q_INVOKABLE void refreshConfig() { record(QStringLiteral("refreshConfig")); }
    Q_INVOKABLE void adjustGameChannelInfo() { record(QStringLiteral("adjustGameChannelInfo")); }
    Q_INVOKABLE void syncTrackingIdFile() { record(QStringLiteral("syncTrackingIdFile")); }
    Q_INVOKABLE void setValue(const QString& key, const QString& value) {
        record(QStringLiteral("setValue"), {key, value});
    }
    Q_INVOKABLE QString getValue(const QString& key) {
        record(QStringLiteral("getValue"), {key});
        return QString();
    }

signals:
    void configChanged();
};

class GameRepairer : public RecordingObject {
    Q_OBJECT
public:
    using RecordingObject::RecordingObject;
    Q_INVOKABLE void repairCacheDir() { record(QStringLiteral("repairCacheDir")); }
    Q_INVOKABLE void prepareRedownloadGame() { record(QStringLiteral("prepareRedownloadGame")); }
    Q_INVOKABLE void repairGame(const QVariantList& hosts, const QVariantList& fileList) {
        record(QStringLiteral("repairGame"), {hosts, fileList});
    }

signals:
    void progress(int progress);
    void finish(bool success);
    void prepareToRedownload(int percent);
    void readyToRedownload(QVariantList hosts, QVariantList fileList);
    void checkFileProgress(int progress);
};

class SingleAppHandler : public RecordingObject {
    Q_OBJECT
public:
    explicit SingleAppHandler(QObject* parent = nullptr);
    Q_INVOKABLE void stop() { record(QStringLiteral("stop")); }

signals:
    void startListening();
    void receiveOtherInstanceEvent(QString eventName);
};

// The analytics singleton: each event as {"id": text, "properties": map, "flush": bool}.
class DataTrackManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList events READ events NOTIFY eventsChanged)
public:
    using QObject::QObject;
    QVariantList events() const { return m_events; }
    Q_INVOKABLE void clearEvents() {
        m_events.clear();
        emit eventsChanged();
    }

    Q_INVOKABLE void track(const QString& event_id, bool is_flush) { add(event_id, {}, is_flush); }
    Q_INVOKABLE void track(const QString& event_id) { add(event_id, {}, true); }
    Q_INVOKABLE void track(const QString& event_id, const QVariantMap& infos, bool is_flush) {
        add(event_id, infos, is_flush);
    }
    Q_INVOKABLE void track(const QString& event_id, const QVariantMap& infos) { add(event_id, infos, true); }
    Q_INVOKABLE void track(qint64 eventId, bool is_flush) { add(QString::number(eventId), {}, is_flush); }
    Q_INVOKABLE void track(qint64 eventId) { add(QString::number(eventId), {}, true); }
    Q_INVOKABLE void track(qint64 eventId, const QVariantMap& infos, bool is_flush) {
        add(QString::number(eventId), infos, is_flush);
    }
    Q_INVOKABLE void track(qint64 eventId, const QVariantMap& infos) {
        add(QString::number(eventId), infos, true);
    }
    Q_INVOKABLE void Destroy() {}

signals:
    void eventsChanged();
    // The engine's hand-over to its worker thread: never emitted here.
    void initTracker(QString storage_path, QVariantMap configs, bool isDebug);
    void trackEvent(QString event_id, QVariantMap infos, bool is_flush);

private:
    void add(const QString& id, const QVariantMap& infos, bool flush) {
        m_events.append(QVariantMap{{QStringLiteral("id"), id},
                                    {QStringLiteral("properties"), infos},
                                    {QStringLiteral("flush"), flush}});
        emit eventsChanged();
    }
    QVariantList m_events;
};

// "$clientConfig": the configuration values the window reads.
class ClientConfig : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString gameId READ gameId CONSTANT)
    Q_PROPERTY(QString gameName READ gameName CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString traceId READ traceId CONSTANT)
    Q_PROPERTY(QString updateHost READ updateHost CONSTANT)
public:
    using QObject::QObject;
    QString gameId() const { return QStringLiteral("100311"); }
    QString gameName() const { return QStringLiteral("雾港传说"); }
    QString version() const { return QStringLiteral("1.2.1"); }
    QString traceId() const { return QStringLiteral("00000000-0000-4000-8000-000000000000"); }
    QString updateHost() const { return QStringLiteral("http://127.0.0.1:9/u.update"); }
    Q_INVOKABLE void switchHost() {}
};

// Registers the stand-ins under the engine's module names, once per process. GUI thread.
void registerStandIns();

}  // namespace zu::qmltest
