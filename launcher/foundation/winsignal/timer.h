#pragma once
// A periodic timer object: emits `timeout` on the loop thread that started it.
#include <memory>

#include "launcher/foundation/winsignal/event_loop.h"
#include "launcher/foundation/winsignal/object.h"
#include "launcher/foundation/winsignal/signal.h"

namespace winSignal {

class Timer : public Object {
public:
    Timer() = default;
    // Stops the timer. Destroy it on the thread that started it.
    ~Timer() override;

    // Starts emitting `timeout` every `ms` milliseconds on the calling thread's loop. A running
    // timer is left as it is; without a loop nothing happens. The starting loop thread only.
    void Start(int ms);

    // Stops the timer on the loop that started it; from another thread it waits until no tick
    // can follow. Any thread, though the starting loop thread is the normal one.
    void Stop();

    // Returns the running timer's id, 0 while stopped. The starting loop thread only.
    unsigned long long TimerId() const { return m_timerId; }

    Signal<> timeout;

private:
    unsigned long long m_timerId = 0;
    std::weak_ptr<EventLoop> m_loop;  // the loop that runs the timer
};

}  // namespace winSignal
