/*
 * Runs the process-wide analytics manager, which hands every request to a worker living on its own
 * thread. Create builds the one instance and starts the thread; Init and every track overload only
 * emit signals. Because the worker lives on another thread, those signals are queued: the caller
 * returns at once and the worker handles them in emission order. Destroy stops and joins the
 * thread before deleting the worker, and the destructor calls it before clearing the global
 * pointer.
 */
#include "launcher/tracking/data_track_manager.h"

#include <QtQml/qqml.h>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QtDebug>

#include <atomic>
#include <cmath>

#include "launcher/tracking/data_track_worker.h"
#include "launcher/tracking/zu_sensors_wrap.h"

namespace zu {
namespace {

// Never deleted while the process runs: engine threads may still call track during shut-down.
std::atomic<DataTrackManager*> g_instance{nullptr};

}  // namespace

void DataTrackManager::Create() {
    // A second call returns here, so the first manager and its thread stay in place.
    if (g_instance.load())
        return;
    g_instance.store(new DataTrackManager);
}

DataTrackManager* DataTrackManager::instance() {
    return g_instance.load();
}

DataTrackManager::DataTrackManager() : QObject(nullptr) {
    qDebug("Will Start DataTrack Worker Thread.");
    m_workerThread = new QThread;
    m_worker = new DataTrackWorker;
    // Moving the worker before connecting makes both connections queued, since sender and receiver
    // now live on different threads.
    m_worker->moveToThread(m_workerThread);
    connect(this, &DataTrackManager::initTracker, m_worker, &DataTrackWorker::initTracker);
    connect(this, &DataTrackManager::trackEvent, m_worker, &DataTrackWorker::trackEvent);
    // Started last, once the connections exist, so no request emitted after construction is lost.
    m_workerThread->start(QThread::InheritPriority);
    qDebug("DataTrack Worker Thread Start.");
}

DataTrackManager::~DataTrackManager() {
    Destroy();
    DataTrackManager* self = this;
    // Clears the global pointer only if it still holds this object; any other value is left
    // untouched.
    g_instance.compare_exchange_strong(self, nullptr);
}

void DataTrackManager::Init(QString storage_path, QVariantMap configs, bool isDebug) {
    qDebug("zu_data_track Init");
    // Without a manager the request is dropped, so calling Init before Create has no effect.
    if (DataTrackManager* manager = instance())
        emit manager->initTracker(storage_path, configs, isDebug);
}

int DataTrackManager::registerQmlSingleton() {
    DataTrackManager* manager = instance();
    if (!manager)
        return -1;
    return qmlRegisterSingletonInstance("zu.datatrack.DataTrackManager", 1, 0, "ZuDataTrackManager", manager);
}

void DataTrackManager::Destroy() {
    qDebug("Destroy DataTrack Thread.");
    if (m_workerThread) {
        // quit ends the thread's event loop and wait blocks until the loop returns; signals still
        // queued are never delivered.
        m_workerThread->quit();
        m_workerThread->wait();
        delete m_workerThread;
        m_workerThread = nullptr;
    }
    // Its thread has ended: deleting it here also discards the events it never processed.
    delete m_worker;
    m_worker = nullptr;
    ZuSensorsWrap::ShutdownPool();
}

void DataTrackManager::setTraceId(const QString& traceId) {
    m_traceId = traceId;
}

DataTrackManager::ScreenProperties DataTrackManager::readPrimaryScreen() {
    ScreenProperties values;
    // A program with only a QCoreApplication has no screens, so all three values stay zero.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return values;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Rounded down: 96.7 physical dots per inch is stored as 96.
        values.densityDpi = int(std::floor(screen->physicalDotsPerInch()));
        values.width = screen->size().width();
        values.height = screen->size().height();
    }
    return values;
}

void DataTrackManager::setScreenProperties(const ScreenProperties& screen) {
    m_screen = screen;
}

void DataTrackManager::track(QString event_id, bool is_flush) {
    // The form without properties forwards an empty map, so every form ends in the same emit.
    track(event_id, QVariantMap(), is_flush);
}

void DataTrackManager::track(QString event_id, QVariantMap infos, bool is_flush) {
    qDebug().noquote() << "zu_data_track Track event_id : " + event_id;
    emit trackEvent(event_id, infos, is_flush);
}

void DataTrackManager::track(qint64 eventId, bool is_flush) {
    // The id is sent as a decimal string: 42 becomes "42".
    track(QString::number(eventId), QVariantMap(), is_flush);
}

void DataTrackManager::track(qint64 eventId, QVariantMap infos, bool is_flush) {
    track(QString::number(eventId), infos, is_flush);
}

}  // namespace zu
