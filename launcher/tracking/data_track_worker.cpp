/*
 * Runs the manager's requests on its worker thread. initTracker builds the super properties once
 * and initialises the wrapper. trackEvent drops the caller's base keys, adds the corrected logTime
 * and the eventId, and passes the event to ZuSensorsWrap::SensorsTrack.
 */
#include "launcher/tracking/data_track_worker.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

#include "analytics/data_track_keys.h"
#include "launcher/tracking/zu_sensors_wrap.h"

namespace zu {

QVariantMap DataTrackWorker::getPresetProperties() {
    // The difference is the last value CorrectTime stored, 0 until a server time has been read.
    // Example: a server one hour ahead gives 3600000, so logTime is one hour past local time.
    const qint64 difference = ZuSensorsWrap::timeDifference();
    qDebug().noquote() << "zu_data_track Track time_difference : {}" << difference;
    const QDateTime corrected =
        QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + difference);
    QVariantMap preset;
    preset.insert(QString::fromLatin1(datakey::logTime),
                  corrected.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    qDebug().noquote() << "zu_data_track Get Preset Properties: " +
                              QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(preset))
                                                    .toJson(QJsonDocument::Compact));
    return preset;
}

void DataTrackWorker::initTracker(QString storage_path, QVariantMap configs, bool isDebug) {
    // Built only while the map is empty, so a later Init keeps the first map, including the screen
    // values and trace id read at that time.
    if (ZuSensorsWrap::superProperties().isEmpty())
        ZuSensorsWrap::InitSuperProperties(configs);
    ZuSensorsWrap::Init(storage_path, ZuSensorsWrap::superProperties(), isDebug);
}

void DataTrackWorker::trackEvent(QString event_id, QVariantMap infos, bool is_flush) {
    // Only the caller's own keys are checked; the preset keys added below are ours.
    QVariantMap properties;
    for (auto it = infos.constBegin(); it != infos.constEnd(); ++it) {
        // An empty key skips the base-key check and is kept.
        if (!it.key().isEmpty() && datakey::isBaseKey(it.key().toStdString())) {
            qInfo().noquote() << "Key " + it.key() + " in Properties of Data Track Event [" + event_id +
                                     "] is invalid, conflict to Base key, will be ignored!";
            continue;
        }
        properties.insert(it.key(), it.value());
    }
    // The preset and eventId are inserted after the caller's keys, so they replace any value of
    // the same name.
    const QVariantMap preset = getPresetProperties();
    for (auto it = preset.constBegin(); it != preset.constEnd(); ++it)
        properties.insert(it.key(), it.value());
    properties.insert(QString::fromLatin1(datakey::eventId), event_id);
    ZuSensorsWrap::SensorsTrack(event_id, properties, is_flush);
}

}  // namespace zu
