#pragma once
// Event-loop helpers of the Qt tests: one application object per test process, and waits that
// keep the calling thread's loop running so queued signals arrive. Header-only; main thread.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

#include "zu/testing/deadline.h"

namespace zu::testing {

// Makes the process's QCoreApplication once, named `name`, unless one exists. Main thread.
inline void ensureCoreApplication(const char* name) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);  // lives until exit
}

// Spins the event loop until `done` holds or `timeoutMs` pass; returns `done()`. Main thread.
inline bool runUntil(const std::function<bool()>& done,
                     int timeoutMs = static_cast<int>(std::chrono::milliseconds(kLongWait).count())) {
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    tick.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// Spins the event loop for `ms`. Main thread.
inline void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace zu::testing
