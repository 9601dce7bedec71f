#pragma once
// The analytics kit: builds one JSON record per tracked event, queues at most `maxRecords` of
// them in memory and uploads them in batches of up to 30. Qt-free; the launcher, the uninstaller
// and the installer plug-in share it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "analytics/properties_node.h"
#include "analytics/record_queue.h"

namespace zu::analytics {

struct KitOptions {
    std::string stagingFilePath;
    std::string uploadUrl;
    std::string distinctId;  // 1 to 255 bytes
    std::size_t maxRecords = 200;
    std::chrono::milliseconds uploadTimeout{3000};  // whole transfer of one batch
};

constexpr std::size_t kBatchSize = 30;

class AnalyticsKit {
public:
    // Returns a kit, or null when the distinct id is refused (the reason goes to standard error).
    // No I/O besides that line; any thread.
    static std::unique_ptr<AnalyticsKit> create(const KitOptions& options);

    // Makes the process-wide kit on the first successful call; later calls change nothing and
    // return true. Returns false when the distinct id is refused. Any thread.
    static bool initialize(const KitOptions& options);
    // Returns the process-wide kit, or null before a successful `initialize`. Any thread.
    static AnalyticsKit* instance();

    // Turns the console trace ("add record:", "record is full, delete record", "flush record : ")
    // on or off. Any thread.
    void enableLog(bool enabled);
    // Copies every entry into the super properties, replacing equal keys. Any thread.
    void registerSuperProperties(const PropertiesNode& properties);
    // Builds the record for `eventName` and queues it; returns false when the event is refused
    // (bad name or key, "$time" not a date, "$project" not a text). Memory only; any thread.
    bool track(const std::string& eventName, const PropertiesNode& properties);
    // Loads the staging file on the first call, then uploads queued batches until the queue is
    // empty (true) or one upload fails (false). Blocking network I/O: call it on a pool thread.
    bool flush();

    // Returns the number of queued records. Any thread.
    std::size_t queuedCount() const { return m_queue.size(); }
    // Returns a copy of the queued record texts, oldest first. Any thread.
    std::vector<std::string> queuedRecords() const { return m_queue.snapshot(); }

private:
    explicit AnalyticsKit(const KitOptions& options);
    std::string buildRecord(const std::string& eventName, const PropertiesNode& properties);
    int64_t nextTrackId(int64_t nowMs);
    void loadStagingFileOnce();
    // Sends the oldest batch; returns false on failure, true when sent or nothing was queued.
    bool sendOneBatch(bool& queueWasEmpty);

    const KitOptions m_options;
    std::atomic<bool> m_logEnabled{false};
    mutable std::mutex m_superMutex;
    PropertiesNode m_superProperties;
    std::mutex m_randomMutex;
    std::mt19937 m_random;
    RecordQueue m_queue;
    std::mutex m_sendMutex;        // one batch of this kit on the wire at a time
    bool m_stagingLoaded = false;  // guarded by m_sendMutex
};

// Lets the next `initialize` make a new process-wide kit, as in a fresh process, so that each
// test case gets a kit of its own. The old kit stays allocated: a pool thread may still hold
// it. Tests only.
void resetAnalyticsKitForTesting();

}  // namespace zu::analytics
