#pragma once
// Adapts the Qt side of analytics to the analytics kit: builds the super properties from the
// machine, picks the analytics server, measures the server's clock against ours, turns Qt
// property maps into the kit's nodes, records events and schedules their upload on a pool of
// two plain threads, so neither the GUI thread nor the worker thread waits for the network.
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include "analytics/properties_node.h"

namespace zu {

class ZuSensorsWrap {
public:
    // Makes the upload pool (once), measures the server time on it, initialises the kit with
    // the staging file below `storage_path`, the upload URL and `properties`["imei"] as the
    // distinct id, and registers `properties` as the kit's super properties. `isDebug` selects
    // the test host. No network on the calling thread; analytics worker thread.
    static void Init(const QString& storage_path, const QMap<QString, QVariant>& properties,
                     const bool& isDebug);

    // Returns the path of the staging file below `storage_path`. Pure; any thread.
    static QString stagingFilePath(const QString& storage_path);

    // Builds the super-property map from the machine and the manager's trace id and merges
    // `commonProperties` over it. Machine and settings I/O; analytics worker thread.
    static void InitSuperProperties(const QVariantMap& commonProperties);

    // Returns the super-property map (empty until InitSuperProperties). Analytics worker thread.
    static const QVariantMap& superProperties();

    // Asks `url` for the server time and stores server minus local clock when the reply reads.
    // Blocking network I/O: upload pool thread.
    static void CorrectTime(const QString& url);

    // Records one event with the kit and, when `is_flush`, commits an upload of everything
    // queued to the pool. Memory only; analytics worker thread.
    static void SensorsTrack(const QString& event_id, const QMap<QString, QVariant>& properties,
                             const bool& is_flush);

    // Returns the server clock minus the local clock in milliseconds (0 until measured). Any thread.
    static qint64 timeDifference();

    // Returns the difference that a server-time reply `body` ("yyyy-MM-dd HH:mm:ss zzz", local
    // time) means when it arrives at `localNowMs` (milliseconds since the epoch), or nothing
    // when the body does not read. Pure; any thread.
    static std::optional<qint64> serverTimeDifference(const QString& body, qint64 localNowMs);

    // Returns `map` as a kit property node: bool, int, qlonglong, double, QString and
    // QStringList values in key order; null and other types are left out. Pure; any thread.
    static analytics::PropertiesNode toPropertiesNode(const QVariantMap& map);

    // Stops the upload pool (waiting for a running upload), joins its threads and deletes it.
    // Idempotent; GUI thread (from the manager's Destroy).
    static void ShutdownPool();

    // Returns whether the upload pool exists. Any thread.
    static bool hasPool();

    ZuSensorsWrap() = delete;
};

}  // namespace zu
