#pragma once
// The plug-in's side of the analytics kit: picks the analytics server, measures the server's
// clock against ours, turns property maps into the kit's nodes, records events and commits their
// upload to a pool of one plain thread, so neither the wizard nor the analytics worker waits for
// the network. The pool lives until the process ends.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "installer/tracking/prop_map.h"

namespace zu {

class ZuSensorsWrap {
public:
    // Makes the upload pool (once); when `properties` hold "dataAppId", measures the server time
    // on the pool, initialises the kit with the staging file below `storage_path`, the upload URL
    // and "imei" as the distinct id, and registers `properties` as the kit's super properties.
    // Without "dataAppId" it logs an error and the kit stays uninitialised: nothing is recorded.
    // No network on the calling thread; analytics worker thread.
    static void Init(const std::wstring& storage_path, const PropMap& properties, bool isDebug);

    // Asks `url` for the server time and stores server minus local clock, to whole seconds, when
    // the reply reads. Blocking network I/O: upload pool thread.
    static void CorrectTime(const std::wstring& url);

    // Records one event with the kit (dropped without a kit) and, when `is_flush`, commits an
    // upload of everything queued to the pool. Memory only; analytics worker thread.
    static void SensorsTrack(const std::wstring& event_id, const PropMap& properties, bool is_flush);

    // Returns the super-property map: empty until the manager builds it. Analytics worker thread.
    static PropMap& SuperProperties();

    // Returns the server clock minus the local clock in milliseconds (0 until measured). Any thread.
    static int64_t TimeDifference();

    // Returns the difference that a server-time reply `body` means when it arrives at
    // `localNowMs`: its leading "YYYY-MM-DD hh:mm:ss" read as local time (anything after the
    // seconds ignored), in whole seconds, minus `localNowMs`; nothing when it does not read.
    // Reads the time zone only; any thread.
    static std::optional<int64_t> ServerTimeDifference(const std::string& body, int64_t localNowMs);

    // Queues `task` on the upload pool; false when there is no pool yet. No I/O; any thread.
    static bool CommitToPool(std::function<void()> task);

    // Stops the upload pool: a running upload ends, queued ones are dropped. Blocks; any thread
    // but the pool's own. At process exit, before static objects the uploads use are destroyed.
    static void ShutdownPool();

    // Ends and forgets the upload pool, the kit, the super properties and the server clock.
    // Tests only, once nothing queues work here; any thread but the pool's.
    static void ResetForTesting();

    ZuSensorsWrap() = delete;
};

}  // namespace zu
