/*
 * Runs a callable on a self-owning repeating Qt timer: each tick first checks the owner's life
 * token, then counts down a shared counter, and deletes the timer once either ends.
 */
#include "installer/ui/timer_manager.h"

#include <QTimer>

namespace ui {

bool TimerManager::AddCancelableTimer(std::weak_ptr<WeakFlag> owner, std::function<void()> fn, int periodMs,
                                      int repeatCount) {
    if (periodMs <= 0 || repeatCount == 0) {
        return false;
    }
    auto* timer = new QTimer();
    timer->setInterval(periodMs);
    auto remaining = std::make_shared<int>(repeatCount);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, owner, fn = std::move(fn), remaining] {
        if (owner.expired()) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        // A negative count never reaches zero and repeats forever; with 2, the second tick stops
        // the timer yet still calls fn.
        if (*remaining > 0 && --*remaining == 0) {
            timer->stop();
            timer->deleteLater();
        }
        fn();
    });
    timer->start();
    return true;
}

}  // namespace ui
