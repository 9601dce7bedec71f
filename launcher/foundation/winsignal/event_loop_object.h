#pragma once
// An Object that starts and owns a loop thread of its own (a spare one when there is one, see
// SpareThreads); its owner thread is that thread.
#include <memory>

#include "launcher/foundation/winsignal/object.h"

namespace winSignal {

class EventLoopObject : public Object {
public:
    // Starts the loop thread and returns once its loop is registered, so calls posted from
    // now on are never lost. Throws std::system_error when the thread cannot be created or its
    // loop cannot start. Any thread.
    EventLoopObject();
    // Ends the loop after every call queued before this one has run, without waiting for the
    // thread to exit (the thread may be this one). Signal deliveries queued for this object
    // itself are dropped: its derived parts are gone by then. Any thread.
    ~EventLoopObject() override;

private:
    struct LoopThreadRecord;
    std::shared_ptr<LoopThreadRecord> m_record;
};

namespace Implementation {
// Test seam: runs on each new loop thread before its loop registers; a throw makes that
// EventLoopObject's construction fail. Pass null to remove. Not thread-safe against starts.
void SetLoopThreadStartHook(void (*hook)());
}  // namespace Implementation

}  // namespace winSignal
