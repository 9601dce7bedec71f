#include "launcher/app/single_app_handler.h"

#include <QThread>
#include <QtDebug>

#include "launcher/foundation/config_util.h"
#include "platform/named_objects.h"

namespace {

using zu::platform::NamedEvent;

const QString kSemaphoreBase = QStringLiteral("Zu.ZuLauncher");
const QString kRunningBase = QStringLiteral("Zu.ZuLauncher.Running");
const QString kEventBase = QStringLiteral("SingleApp.Actived");

// The listener ends as soon as its wait is cancelled; the bound only guards against a stuck
// system call.
constexpr unsigned long kListenerEndWaitMs = 5000;

QString configuredAppCode() {
    return zu::ConfigUtil::instance()->appCode();
}

// Held for the whole life of the process: the marker ends with its last holder.
std::unique_ptr<zu::platform::RunningMarker>& runningMarker() {
    static std::unique_ptr<zu::platform::RunningMarker> marker;
    return marker;
}

}  // namespace

QString instanceKey(const QString& base, const QString& appCode) {
    return base + QLatin1Char('.') + appCode;
}

QString instanceKey(const QString& base) {
    return instanceKey(base, configuredAppCode());
}

bool isAnotherInstanceRunning(const QString& appCode) {
    // Test and create under the semaphore, so of two launchers starting at once exactly one
    // creates the marker. Without the semaphore the test still runs, unserialised.
    auto semaphore = zu::platform::NamedSemaphore::open(instanceKey(kSemaphoreBase, appCode).toStdString());
    const bool locked = semaphore && semaphore->acquire();
    if (!locked)
        qWarning("single instance: semaphore unavailable");

    auto& marker = runningMarker();
    marker = std::make_unique<zu::platform::RunningMarker>(instanceKey(kRunningBase, appCode).toStdString());
    const bool attached = marker->attach();
    if (!attached)
        marker->create();  // a failed creation leaves this launcher acting as the first

    if (locked)
        semaphore->release();
    return attached;
}

bool isAnotherInstanceRunning() {
    return isAnotherInstanceRunning(configuredAppCode());
}

bool activateRunningInstance(const QString& appCode) {
    auto event = NamedEvent::open(instanceKey(kEventBase, appCode).toStdString());
    return event && event->set();
}

bool activateRunningInstance() {
    return activateRunningInstance(configuredAppCode());
}

SingleAppHandlerWorker::SingleAppHandlerWorker(const QString& eventName, QObject* parent)
    : QObject(parent), m_eventName(eventName) {}

SingleAppHandlerWorker::~SingleAppHandlerWorker() {
    // Runs once the listener thread has ended; the lock orders this after its last use of the
    // members for every checker, not only through Qt's thread hand-over.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_event.reset();
}

void SingleAppHandlerWorker::cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    if (m_event)
        m_event->cancelWaits();
}

void SingleAppHandlerWorker::startListening() {
    listen();
    std::lock_guard<std::mutex> lock(m_mutex);  // see the destructor
}

void SingleAppHandlerWorker::listen() {
    NamedEvent* event = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled || m_event)
            return;
        m_event = NamedEvent::create(m_eventName.toStdString());
        event = m_event.get();
    }
    if (!event) {
        qWarning().noquote() << "single instance: cannot create" << m_eventName;
        return;
    }
    qInfo().noquote() << "single instance: listening on" << m_eventName;
    // The object outlives this loop: it is released only after the thread has ended.
    for (;;) {
        if (event->wait(NamedEvent::kInfinite) != NamedEvent::WaitResult::Signalled)
            return;
        qInfo("single instance: another launcher asked this one to come forward");
        emit receiveOtherInstanceEvent(kEventBase);
        event->reset();
    }
}

SingleAppHandler::SingleAppHandler(QObject* parent) : SingleAppHandler(configuredAppCode(), parent) {}

SingleAppHandler::SingleAppHandler(const QString& appCode, QObject* parent)
    : QObject(parent),
      m_thread(new QThread),
      m_worker(new SingleAppHandlerWorker(instanceKey(kEventBase, appCode))) {
    m_worker->moveToThread(m_thread);
    connect(this, &SingleAppHandler::startListening, m_worker, &SingleAppHandlerWorker::startListening);
    connect(m_worker, &SingleAppHandlerWorker::receiveOtherInstanceEvent, this,
            &SingleAppHandler::receiveOtherInstanceEvent);
    m_thread->start(QThread::InheritPriority);
}

SingleAppHandler::~SingleAppHandler() {
    stop();
}

void SingleAppHandler::stop() {
    if (!m_thread)
        return;
    // The wait is cancelled rather than abandoned, so the thread ends now and both objects can
    // go at once instead of being left to a process exit.
    m_worker->cancel();
    m_thread->quit();
    if (m_thread->wait(kListenerEndWaitMs)) {
        delete m_worker;
        delete m_thread;
    } else {
        qWarning("single instance: listener did not end");
    }
    m_worker = nullptr;
    m_thread = nullptr;
}
