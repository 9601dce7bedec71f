#pragma once
// How a signal or InvokeMethod reaches its handler, relative to the receiver's owner thread.
#include <memory>
#include <utility>

#include "launcher/foundation/winsignal/event_loop.h"

namespace winSignal {

// A fixed underlying type makes every int a valid value; unknown ones deliver nothing.
enum ConnectionType : int {
    AutoConnection = 0,            // at once on the receiver's thread, else posted to its loop
    DirectConnection = 1,          // at once on the emitting thread
    QueuedConnection = 2,          // posted to the loop of the receiver's thread
    BlockingQueuedConnection = 3,  // sent to that loop: the emitter waits until it has run
};

namespace Implementation {

// Delivers one call to `targetThread` under `type`: `callNow()` runs it in place, `makeCall()`
// builds the std::function that is posted or sent. A target without a loop gets nothing.
// Any thread.
template <class CallNow, class MakeCall>
void Deliver(ThreadId targetThread, ConnectionType type, CallNow&& callNow, MakeCall&& makeCall) {
    switch (type) {
        case DirectConnection:
            callNow();
            return;
        case AutoConnection:
            if (CurrentThreadId() == targetThread) {
                callNow();
                return;
            }
            [[fallthrough]];
        case QueuedConnection:
            if (std::shared_ptr<EventLoop> loop = EventLoopRegistry::instance().find(targetThread)) {
                loop->PostCall(makeCall());
            }
            return;
        case BlockingQueuedConnection:
            if (std::shared_ptr<EventLoop> loop = EventLoopRegistry::instance().find(targetThread)) {
                loop->SendCall(makeCall());
            }
            return;
    }
}

}  // namespace Implementation
}  // namespace winSignal
