#pragma once
// The plug-in's analytics entry point: one worker thread with a first-in first-out task queue
// runs every initialisation and event in the order queued, so the wizard's thread only queues
// and returns. The manager and its thread live until the host process ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <thread>

#include "installer/tracking/prop_map.h"

namespace zu {

class DataTrackManager {
public:
    // Makes the process-wide manager and starts its thread, unless it exists. Any thread.
    static void Create();
    // Returns the process-wide manager, null before Create. Any thread.
    static DataTrackManager* instance();
    // Ends the manager and the upload pool after their running tasks, drops what is queued, and
    // forgets the kit, the super properties, the server clock and the screen, so that the next
    // Create starts over. Tests only; any thread but the manager's and the pool's.
    static void ResetForTesting();

    // Hands the screen over (HandOverScreen), then queues the initialisation: the super
    // properties are built once (the machine, then every common property not already present),
    // and the kit is set up with them. `storage_path` holds the staging file; `isDebug` selects
    // the test host. Does nothing without a manager. Returns at once; GUI thread.
    static void Init(const std::wstring& storage_path, const PropMap& configs, bool isDebug);

    // Reads the primary screen on this GUI thread and hands it to the analytics: the device
    // properties report it from now on, and super properties built before take its values, so
    // every later event carries them. Screens exist only once the GUI application does, which may
    // be after Init. Without an application or screen nothing changes (the values stay 0).
    // Returns at once; GUI thread.
    static void HandOverScreen();

    // Queues one event: base keys are removed from `properties` (a line on standard output
    // names each), "logTime" and "eventId" added, and the record handed to the kit; `is_flush`
    // commits an upload of everything queued. Returns at once; any thread.
    static void track(const std::wstring& event_id, const PropMap& properties, bool is_flush = true);

    // Waits until every event queued before this call has been recorded and an upload of them
    // has been tried, or until `timeout` passed. Returns whether that happened in time (false
    // without a manager or upload pool). Blocks up to `timeout`; any thread but the manager's
    // and the pool's.
    static bool WaitForUploads(std::chrono::milliseconds timeout);

    // Builds the super-property map (see Init). Machine and registry I/O; manager thread.
    void InitSuperProps(const PropMap& commonProperties);

    // Returns the trace id: empty, nothing in the plug-in sets one. Any thread.
    const std::wstring& traceId() const { return m_traceId; }

    DataTrackManager(const DataTrackManager&) = delete;
    DataTrackManager& operator=(const DataTrackManager&) = delete;

private:
    DataTrackManager() = default;
    void Post(std::function<void()> task);
    // Ends the thread after its running task; the queued ones are dropped. Blocks.
    void Stop();
    void WorkerLoop();
    void TrackTask(const std::wstring& event_id, const PropMap& properties, bool is_flush);

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::queue<std::function<void()>> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    const std::wstring m_traceId;
};

}  // namespace zu
