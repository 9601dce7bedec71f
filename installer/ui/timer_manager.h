#pragma once
// The toolkit's own timers for controls (animations), tied to a life token: a timer whose owner
// is gone stops at its next tick.
#include <functional>
#include <memory>

#include "installer/ui/weak_callback.h"

namespace ui {

class TimerManager {
public:
    // Calls fn every periodMs on the calling thread, repeatCount times (-1: until the owner
    // dies). Returns false when periodMs is not positive. No I/O; a thread with a Qt event loop.
    static bool AddCancelableTimer(std::weak_ptr<WeakFlag> owner, std::function<void()> fn, int periodMs,
                                   int repeatCount = -1);
};

}  // namespace ui
