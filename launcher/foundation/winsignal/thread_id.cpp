#include "launcher/foundation/winsignal/thread_id.h"

#include <atomic>

namespace winSignal {

ThreadId CurrentThreadId() {
    static std::atomic<ThreadId> nextId{1};
    thread_local ThreadId id = 0;
    if (id == 0) {
        do {
            id = nextId.fetch_add(1, std::memory_order_relaxed);
        } while (id == 0);  // skip 0 should the counter ever wrap
    }
    return id;
}

}  // namespace winSignal
