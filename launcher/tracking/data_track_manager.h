#pragma once
// The one entry point for analytics events of program code and QML. Every request is handed
// to a worker on a thread of its own as a queued signal, so callers on any thread return at
// once and events are processed in the order in which they were emitted.
#include <QObject>
#include <QString>
#include <QVariantMap>

class QThread;

namespace zu {

class DataTrackWorker;

class DataTrackManager : public QObject {
    Q_OBJECT

public:
    // Makes the process-wide manager (worker thread started) unless it exists. GUI thread.
    static void Create();
    // Returns the process-wide manager, null before Create. Any thread.
    static DataTrackManager* instance();

    // Emits initTracker on the process-wide manager (nothing without one). `storage_path` holds
    // the staging file, `configs` are the common properties, `isDebug` selects the test host.
    // Returns at once; any thread.
    static void Init(QString storage_path, QVariantMap configs, bool isDebug);

    // Registers the process-wide manager as the QML singleton "ZuDataTrackManager" of module
    // "zu.datatrack.DataTrackManager" 1.0; the program keeps owning it. Returns the QML type id,
    // -1 without a manager. GUI thread, after Create.
    static int registerQmlSingleton();

    // Stores the run's trace id, read when the super properties are built. GUI thread, before Init.
    void setTraceId(const QString& traceId);
    // Returns the trace id. Worker thread after Init (ordered by the queued initTracker).
    QString traceId() const { return m_traceId; }

    // The primary screen as the machine properties report it; zeros for a program without one.
    struct ScreenProperties {
        int densityDpi = 0;  // physical dots per inch, rounded down
        int width = 0;
        int height = 0;
    };
    // Returns the primary screen's values; zeros without a GUI application or screen. Qt allows
    // screens to be read on the GUI thread only: GUI thread.
    static ScreenProperties readPrimaryScreen();
    // Stores the screen values read when the super properties are built. GUI thread, before Init.
    void setScreenProperties(const ScreenProperties& screen);
    // Returns the stored screen values. Worker thread after Init (ordered by the queued initTracker).
    ScreenProperties screenProperties() const { return m_screen; }

    // Queue one event for the worker; return at once. `is_flush` schedules an upload of
    // everything queued. The integer forms send the id in decimal. Any thread.
    Q_INVOKABLE void track(QString event_id, bool is_flush = true);
    Q_INVOKABLE void track(QString event_id, QVariantMap infos, bool is_flush = true);
    Q_INVOKABLE void track(qint64 eventId, bool is_flush = true);
    Q_INVOKABLE void track(qint64 eventId, QVariantMap infos, bool is_flush = true);

    // Stops the worker thread and joins it (events not yet processed are dropped), deletes the
    // worker, then shuts the upload pool down. Idempotent; blocks; GUI thread.
    Q_INVOKABLE void Destroy();

    ~DataTrackManager() override;

signals:
    void initTracker(QString storage_path, QVariantMap configs, bool isDebug);
    void trackEvent(QString event_id, QVariantMap infos, bool is_flush);

private:
    DataTrackManager();

    QThread* m_workerThread = nullptr;
    DataTrackWorker* m_worker = nullptr;
    QString m_traceId;
    ScreenProperties m_screen;
};

}  // namespace zu
