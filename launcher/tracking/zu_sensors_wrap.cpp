/*
 * Wraps the analytics kit for the launcher. Init makes the two-thread upload pool, queues a
 * server-time request and configures the kit with the staging file, upload URL, device id and a
 * 200-record limit. InitSuperProperties builds the static super-property map from machine data,
 * manager values and common properties. SensorsTrack converts each event, records it and, when
 * asked, commits a flush to the pool. The pool pointer is shared under g_poolMutex, and the worker
 * reads the atomic time difference when it stamps logTime.
 */
#include "launcher/tracking/zu_sensors_wrap.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QSysInfo>
#include <QUuid>
#include <QtDebug>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "analytics/analytics_kit.h"
#include "analytics/data_track_keys.h"
#include "analytics/http_post.h"
#include "analytics/service_urls.h"
#include "analytics/thread_pool.h"
#include "launcher/foundation/device_util.h"
#include "launcher/tracking/data_track_manager.h"
#include "platform/machine.h"

namespace zu {
namespace {

// Two threads, so a server-time request and a flush, or two flushes, can run at once.
constexpr std::uint16_t kUploadThreads = 2;
// Passed to the kit as maxRecords, the most records it keeps. Past that, the oldest is evicted.
constexpr std::size_t kStagingMaximum = 200;
// Limits how long the server-time request may block a pool thread.
constexpr std::chrono::seconds kServerTimeTimeout{10};
constexpr char kStagingFileName[] = "/zu_staging_file";
// The server-time body form. It has a space before the milliseconds, where logTime uses a dot.
const QString kServerTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss zzz");

// Server time minus local time, in milliseconds. It stays 0 until a valid server time arrives. It
// is atomic because a pool thread writes it and the worker thread reads it.
std::atomic<qint64> g_timeDifference{0};

// Guards the pool pointer: made on the worker thread, committed to from it, deleted on the GUI
// thread.
std::mutex g_poolMutex;
std::unique_ptr<moxkit::ThreadPool> g_pool;

// A function-local static that lives for the whole process. Nothing here clears it.
QVariantMap& superPropertyMap() {
    static QVariantMap map;
    return map;
}

QString key(const char* name) {
    return QString::fromLatin1(name);
}

QString compactJson(const QVariantMap& map) {
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

// A null QString counts as a null variant, which the conversion leaves out; the machine keys
// are sent in every record, with empty text when the machine does not tell.
QString text(const QString& value) {
    return value.isNull() ? QStringLiteral("") : value;
}

// An absent value also becomes empty text.
QString text(const std::optional<std::string>& value) {
    return value ? text(QString::fromStdString(*value)) : QStringLiteral("");
}

// Returns false, and the task is dropped, when there is no pool (before Init or after
// ShutdownPool) or when Commit returns false.
bool commitToPool(std::function<void()> task) {
    std::lock_guard lock(g_poolMutex);
    return g_pool && g_pool->Commit(std::move(task));
}

}  // namespace

void ZuSensorsWrap::Init(const QString& storage_path, const QMap<QString, QVariant>& properties,
                         const bool& isDebug) {
    {
        // Reuses a pool left by an earlier Init and makes one only when none exists.
        std::lock_guard lock(g_poolMutex);
        if (!g_pool)
            g_pool = std::make_unique<moxkit::ThreadPool>(kUploadThreads);
    }
    const QString stagingPath = stagingFilePath(storage_path);
    // The base URL depends on the debug flag and on dataAppId, so dataAppId must be among the
    // properties passed in.
    const std::string baseUrl = analytics::analyticsBaseUrl(
        isDebug, properties.value(key(datakey::dataAppId)).toString().toStdString());

    const QString serverTimeUrl = QString::fromStdString(analytics::analyticsServerTimeUrl(baseUrl));
    // The request runs on the pool and Init does not wait for it. Events stamped before it
    // completes use the old difference.
    commitToPool([serverTimeUrl] { CorrectTime(serverTimeUrl); });

    const std::string uploadUrl = analytics::analyticsUploadUrl(baseUrl);
    qDebug().noquote() << "zu_data_track push_data_url : " + QString::fromStdString(uploadUrl);
    // The kit's distinct id is the imei super property, which InitSuperProperties sets from the
    // device id.
    const QString distinctId = properties.value(key(datakey::imei)).toString();
    qDebug().noquote() << "zu_data_track distinct_id : " + distinctId;

    analytics::KitOptions options;
    options.stagingFilePath = stagingPath.toStdString();
    options.uploadUrl = uploadUrl;
    options.distinctId = distinctId.toStdString();
    options.maxRecords = kStagingMaximum;
    // A refused distinct id leaves the kit without an instance: nothing is recorded this run.
    if (!analytics::AnalyticsKit::initialize(options))
        return;
    analytics::AnalyticsKit* kit = analytics::AnalyticsKit::instance();
    kit->enableLog(true);
    // Registered once, so every event tracked afterwards carries these properties.
    kit->registerSuperProperties(toPropertiesNode(properties));
}

// Later inserts replace earlier ones. Machine values go in first, then the screen values and trace
// id, and commonProperties last, so a common property can replace any of them.
void ZuSensorsWrap::InitSuperProperties(const QVariantMap& commonProperties) {
    QVariantMap& map = superPropertyMap();
    map.insert(key(datakey::topicId), qlonglong(superprop::topicIdValue));
    map.insert(key(datakey::topicName), key(superprop::topicNameValue));
    map.insert(key(datakey::terminal), qlonglong(superprop::terminalValue));
    map.insert(key(datakey::staticsSdkVersion), key(superprop::staticsSdkVersionValue));
    map.insert(key(datakey::imei), text(DeviceUtil::getDeviceId()));
    map.insert(key(datakey::phoneModel), text(QSysInfo::prettyProductName()));
    // The kernel version of the system we stand in for, never the Linux kernel's.
    map.insert(key(datakey::phoneSysVersion),
               text(QString::fromStdString(platform::windowsVersionText(platform::windowsVersion()))));
    // Read on the GUI thread at start-up and handed over: Qt allows no screen access here.
    const DataTrackManager* manager = DataTrackManager::instance();
    // Without a manager, the screen values are the struct's defaults and no traceid is added.
    const DataTrackManager::ScreenProperties screen =
        manager ? manager->screenProperties() : DataTrackManager::ScreenProperties{};
    map.insert(key(datakey::densityDpi), screen.densityDpi);
    map.insert(key(datakey::displayScreenWidth), screen.width);
    map.insert(key(datakey::displayScreenHeight), screen.height);
    map.insert(key(datakey::uuid), text(DeviceUtil::uniqueUuid()));
    map.insert(key(datakey::hard_disk_serial), text(DeviceUtil::diskSerialNumber()));
    map.insert(key(datakey::cpu), text(platform::processorName()));
    map.insert(key(datakey::os_bit), text(QSysInfo::currentCpuArchitecture()));
    // An unknown memory size is treated as 0 bytes.
    map.insert(key(datakey::ram),
               QString::fromStdString(superprop::memoryText(platform::totalMemoryBytes().value_or(0))));
    map.insert(key(datakey::gpu), text(platform::graphicsAdapterName()));
    if (manager) {
        QString traceId = manager->traceId();
        // An empty trace id is replaced by a fresh random UUID without braces.
        if (traceId.isEmpty())
            traceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        map.insert(key(datakey::traceid), traceId);
    }
    for (auto it = commonProperties.constBegin(); it != commonProperties.constEnd(); ++it)
        map.insert(it.key(), it.value());
    qDebug().noquote() << "zu_data_track InitSuperProperties: " + compactJson(map);
}

const QVariantMap& ZuSensorsWrap::superProperties() {
    return superPropertyMap();
}

// Runs on a pool thread. On a non-200 reply or a body that does not parse, the stored difference
// is left as it was. The final log line is written in every case, and tests wait for it.
void ZuSensorsWrap::CorrectTime(const QString& url) {
    qDebug().noquote() << "zu_data_track get_server_time_url : " + url;
    const analytics::HttpPostResult reply =
        analytics::httpPost(url.toStdString(), std::string(), kServerTimeTimeout, {{"Connection", "close"}});
    if (reply.status == 200) {
        const QString body = QString::fromStdString(reply.body);
        qDebug().noquote() << "zu_data_track get_server_time body_ : " + body;
        if (const auto difference = serverTimeDifference(body, QDateTime::currentMSecsSinceEpoch()))
            g_timeDifference = *difference;
    }
    qDebug().noquote() << "zu_data_track CorrectTime time_difference : " +
                              QString::number(g_timeDifference.load());
}

// Example: a server time one hour after localNowMs returns 3600000. Text that does not match
// kServerTimeFormat returns nullopt.
std::optional<qint64> ZuSensorsWrap::serverTimeDifference(const QString& body, qint64 localNowMs) {
    const QDateTime serverTime = QDateTime::fromString(body, kServerTimeFormat);
    if (!serverTime.isValid())
        return std::nullopt;
    return serverTime.toMSecsSinceEpoch() - localNowMs;
}

qint64 ZuSensorsWrap::timeDifference() {
    return g_timeDifference.load();
}

void ZuSensorsWrap::SensorsTrack(const QString& event_id, const QMap<QString, QVariant>& properties,
                                 const bool& is_flush) {
    // The node is converted before logging, so the log shows exactly what the kit receives,
    // without the values the conversion leaves out.
    const analytics::PropertiesNode node = toPropertiesNode(properties);
    qDebug().noquote() << "zu_data_track Track event_id : " + event_id +
                              ", properties : " + QString::fromStdString(node.toJson());
    // Without an instance (before Init, or a refused distinct id) the event is dropped.
    if (analytics::AnalyticsKit* kit = analytics::AnalyticsKit::instance())
        kit->track(event_id.toStdString(), node);
    if (!is_flush)
        return;
    // The flush runs on the pool, off the worker thread, and a missing kit counts as a failed
    // send. Without a pool, no flush runs and no result line is written.
    commitToPool([] {
        analytics::AnalyticsKit* kit = analytics::AnalyticsKit::instance();
        const bool sent = kit && kit->flush();
        qDebug().noquote() << "zu_data_track send result: " + QString::fromLatin1(sent ? "true" : "false");
    });
}

analytics::PropertiesNode ZuSensorsWrap::toPropertiesNode(const QVariantMap& map) {
    analytics::PropertiesNode node;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QVariant& value = it.value();
        // Null values are left out entirely, which is why text() turns null strings into empty
        // ones.
        if (value.isNull())
            continue;
        const std::string name = it.key().toStdString();
        // Int and LongLong both become integers. For example, dataAppId as qlonglong 100311 is
        // sent as 100311.
        switch (value.userType()) {
            case QMetaType::Bool:
                node.setBool(name, value.toBool());
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
                node.setInteger(name, value.toLongLong());
                break;
            case QMetaType::Double:
                node.setNumber(name, value.toDouble());
                break;
            case QMetaType::QString:
                node.setString(name, value.toString().toStdString());
                break;
            case QMetaType::QStringList: {
                std::vector<std::string> texts;
                for (const QString& text : value.toStringList())
                    texts.push_back(text.toStdString());
                node.setList(name, std::move(texts));
                break;
            }
            default:  // unsigned integers, maps, lists of variants, dates, bytes: not kit values
                break;
        }
    }
    return node;
}

void ZuSensorsWrap::ShutdownPool() {
    // The pointer is moved out under the lock so that new commits find no pool. Shutdown then runs
    // outside the lock, so commitToPool on other threads does not block on it.
    std::unique_ptr<moxkit::ThreadPool> pool;
    {
        std::lock_guard lock(g_poolMutex);
        pool = std::move(g_pool);
    }
    // A second call finds null and returns without logging.
    if (!pool)
        return;
    qDebug("ThreadPool ==> Start Destroy Thread Pool.");
    // Shutdown runs before reset. The Destroy test shows it lets an upload already in flight
    // finish.
    pool->Shutdown();
    pool.reset();
    qDebug("ThreadPool ==> Destroy Thread Pool Finish.");
}

// Example: a storage path ending in /appdata gives that path followed by /zu_staging_file.
QString ZuSensorsWrap::stagingFilePath(const QString& storage_path) {
    return storage_path + QLatin1String(kStagingFileName);
}

bool ZuSensorsWrap::hasPool() {
    std::lock_guard lock(g_poolMutex);
    return g_pool != nullptr;
}

}  // namespace zu
