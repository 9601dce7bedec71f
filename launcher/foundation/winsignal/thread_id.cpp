#include "launcher/foundation/winsignal/thread_id.h"

#include <atomic>

namespace winSignal {

namespace {
thread_local ThreadId t_id = 0;
}

ThreadId CurrentThreadId() {
    static std::atomic<ThreadId> nextId{1};
    if (t_id == 0) {
        do {
            t_id = nextId.fetch_add(1, std::memory_order_relaxed);
        } while (t_id == 0);  // skip 0 should the counter ever wrap
    }
    return t_id;
}

namespace Implementation {
void ForgetCurrentThreadId() {
    t_id = 0;
}
}  // namespace Implementation

}  // namespace winSignal
