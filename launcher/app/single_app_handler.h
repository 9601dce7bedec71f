#pragma once
// One launcher per game: the start-up test whether another launcher of the same appCode runs,
// the wake-up that a second start sends to it, and the running launcher's listener for that
// wake-up. QML type "SingleAppHandler" (module "zu.qml.SingleAppHandler" 1.0).
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

class QThread;

namespace zu::platform {
class NamedEvent;
}

// Returns base + "." + appCode. Pure; any thread.
QString instanceKey(const QString& base, const QString& appCode);
// Returns instanceKey(base, the configured appCode). Any thread after the configuration loaded.
QString instanceKey(const QString& base);

// Returns whether another launcher of `appCode` runs. Either way this process holds the running
// marker from now until it ends. I/O; main thread, once.
bool isAnotherInstanceRunning(const QString& appCode);
// The same for the configured appCode. I/O; main thread, once, after the configuration loaded.
bool isAnotherInstanceRunning();

// Wakes the running launcher of `appCode`; nothing happens when it is not listening yet.
// Returns whether it was signalled. I/O; any thread.
bool activateRunningInstance(const QString& appCode);
// The same for the configured appCode. I/O; any thread after the configuration loaded.
bool activateRunningInstance();

// The listener, on the handler's thread.
class SingleAppHandlerWorker : public QObject {
    Q_OBJECT

public:
    // Listens for the event `eventName` once started. Any thread.
    explicit SingleAppHandlerWorker(const QString& eventName, QObject* parent = nullptr);
    ~SingleAppHandlerWorker() override;

    // Ends the current wait and every later one, so the listener returns. No blocking; any thread.
    void cancel();

signals:
    void receiveOtherInstanceEvent(QString eventName);

public slots:
    // Creates the event and waits on it until cancelled, emitting receiveOtherInstanceEvent
    // each time it is set. Returns at once when the event cannot be made. Listener thread.
    void startListening();

private:
    // The body of startListening. Listener thread.
    void listen();

    const QString m_eventName;
    std::mutex m_mutex;
    std::unique_ptr<zu::platform::NamedEvent> m_event;  // guarded by m_mutex (the pointer)
    bool m_cancelled = false;                           // guarded by m_mutex
};

class SingleAppHandler : public QObject {
    Q_OBJECT

public:
    // Listens for the configured appCode's wake-up once startListening is emitted. GUI thread.
    explicit SingleAppHandler(QObject* parent = nullptr);
    // Listens for `appCode`'s wake-up. GUI thread.
    explicit SingleAppHandler(const QString& appCode, QObject* parent = nullptr);
    // Stops the listener as stop() does. GUI thread.
    ~SingleAppHandler() override;

    // Ends the listener and its thread and releases both; idempotent. GUI thread.
    Q_INVOKABLE void stop();

signals:
    // Emitted by the user interface once the window is ready to be woken.
    void startListening();
    // Another launcher asked this one to come forward; `eventName` is "SingleApp.Actived".
    void receiveOtherInstanceEvent(QString eventName);

private:
    QThread* m_thread = nullptr;
    SingleAppHandlerWorker* m_worker = nullptr;
};
