#pragma once
// Processes the analytics manager's requests on its own thread: drops event properties that
// reuse a base key, stamps each event with the server-corrected time and its id, and hands it
// to the analytics wrapper.
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace zu {

class DataTrackWorker : public QObject {
    Q_OBJECT

public:
    DataTrackWorker() = default;

    // Returns {"logTime": now + the server-time difference as local "yyyy-MM-dd HH:mm:ss.zzz"}.
    // No I/O; any thread.
    static QVariantMap getPresetProperties();

public slots:
    // Builds the super properties once (the machine with `configs` over it), then initialises
    // the wrapper with them. Worker thread.
    void initTracker(QString storage_path, QVariantMap configs, bool isDebug);
    // Filters, stamps and records one event. Worker thread.
    void trackEvent(QString event_id, QVariantMap infos, bool is_flush);
};

}  // namespace zu
