#include "launcher/foundation/winsignal/timer.h"

namespace winSignal {

Timer::~Timer() {
    Stop();
}

void Timer::Start(int ms) {
    if (m_timerId != 0)
        return;
    std::shared_ptr<EventLoop> loop = EventLoopRegistry::instance().find(CurrentThreadId());
    if (!loop)
        return;
    m_timerId = loop->SetRepeatTimer(ms, [this] { timeout.Emit(); });
    if (m_timerId != 0)
        m_loop = loop;
}

void Timer::Stop() {
    if (m_timerId == 0)
        return;
    // Killed on the loop that runs it, whichever thread asks: a kill sent to another loop would
    // leave this timer calling into a destroyed object. On the loop thread a posted kill runs
    // before the next tick; from elsewhere, wait for it so no tick follows Stop.
    if (std::shared_ptr<EventLoop> loop = m_loop.lock()) {
        if (CurrentThreadId() == loop->GetThreadId()) {
            loop->PostCall(loop->KillTimer(m_timerId));
        } else {
            loop->SendCall(loop->KillTimer(m_timerId));
        }
    }
    m_timerId = 0;
    m_loop.reset();
}

}  // namespace winSignal
