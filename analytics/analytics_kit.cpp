/*
 * Builds analytics records in memory and uploads them in batches. track checks the event's keys
 * and name first, then buildRecord lays out one JSON text from the event's properties merged over
 * the super properties and pushes it into RecordQueue, which drops the oldest record when full.
 * flush calls sendOneBatch again and again; under m_sendMutex it loads the staging file on its
 * first run, takes up to kBatchSize oldest records, posts them and puts them back in front on any
 * status but 200. initialize keeps one process-wide kit behind globalMutex and never deletes it.
 */
#include "analytics/analytics_kit.h"

#include <ctime>

#include "analytics/http_post.h"
#include "analytics/json_text.h"
#include "analytics/kit_console.h"
#include "analytics/property_rules.h"
#include "analytics/staging_file.h"
#include "analytics/upload_body.h"

namespace zu::analytics {
namespace {

constexpr char kTimeKey[] = "$time";
constexpr char kProjectKey[] = "$project";

// Milliseconds since the Unix epoch by the system clock; this one value feeds both the record's
// default time and the last four digits of its track id.
int64_t nowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Returns the last `count` characters, or the whole text when it is no longer; e.g. ("1234567", 4)
// gives "4567" and ("12", 4) gives "12".
std::string lastChars(const std::string& text, std::size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

std::mutex& globalMutex() {
    static std::mutex mutex;
    return mutex;
}
std::atomic<AnalyticsKit*> g_instance{nullptr};

}  // namespace

// The generator is seeded from the wall clock in whole seconds, so two kits made within the same
// second draw the same random digits for their track ids.
AnalyticsKit::AnalyticsKit(const KitOptions& options)
    : m_options(options),
      m_random(static_cast<std::mt19937::result_type>(std::time(nullptr))),
      m_queue(options.maxRecords) {}

std::unique_ptr<AnalyticsKit> AnalyticsKit::create(const KitOptions& options) {
    if (auto refusal = distinctIdRefusal(options.distinctId)) {
        writeError(*refusal);
        return nullptr;
    }
    return std::unique_ptr<AnalyticsKit>(new AnalyticsKit(options));
}

bool AnalyticsKit::initialize(const KitOptions& options) {
    std::lock_guard lock(globalMutex());
    // A kit already made wins: the new options are ignored, so the first accepted distinct id
    // stays for the whole process.
    if (g_instance.load())
        return true;
    auto kit = create(options);
    if (!kit)
        return false;
    // Never destroyed: pool threads may still flush while the process ends.
    g_instance.store(kit.release());
    return true;
}

AnalyticsKit* AnalyticsKit::instance() {
    return g_instance.load();
}

void resetAnalyticsKitForTesting() {
    // The function-local static is built once even under concurrent calls; each retired kit is
    // moved in under the lock, so no kit is ever deleted.
    static auto* retired = new std::vector<std::unique_ptr<AnalyticsKit>>;  // kept to the end, as the kit is
    std::lock_guard lock(globalMutex());
    if (AnalyticsKit* kit = g_instance.exchange(nullptr))
        retired->emplace_back(kit);
}

void AnalyticsKit::enableLog(bool enabled) {
    m_logEnabled = enabled;
}

void AnalyticsKit::registerSuperProperties(const PropertiesNode& properties) {
    std::lock_guard lock(m_superMutex);
    m_superProperties.merge(properties);
}

bool AnalyticsKit::track(const std::string& eventName, const PropertiesNode& properties) {
    for (const auto& [key, value] : properties.entries()) {
        if (auto refusal = nameRefusal("Property Key", key)) {
            writeError(*refusal);
            return false;
        }
        // Only the event's own "$time" and "$project" are type-checked here; super properties with
        // these keys are not.
        if (key == kTimeKey && !std::holds_alternative<DateTime>(value)) {
            writeError("The property '$time' should be DateTime type.");
            return false;
        }
        if (key == kProjectKey && !std::holds_alternative<std::string>(value)) {
            writeError("The property '$project' should be String type.");
            return false;
        }
    }
    if (auto refusal = nameRefusal("Event Name", eventName)) {
        writeError(*refusal);
        return false;
    }
    std::string record = buildRecord(eventName, properties);
    if (m_logEnabled)
        writeOutput("add record:" + record);
    // push returns true when it had to drop the oldest record to make room, as the console-trace
    // test with maxRecords 1 shows.
    if (m_queue.push(std::move(record)) && m_logEnabled)
        writeOutput("record is full, delete record");
    return true;
}

std::string AnalyticsKit::buildRecord(const std::string& eventName, const PropertiesNode& properties) {
    const int64_t nowMs = nowMilliseconds();
    // Held through the merge below, so a concurrent registerSuperProperties cannot change the
    // super properties halfway through one record.
    std::lock_guard lock(m_superMutex);
    // The event's value wins over a super property of the same key.
    const auto lookup = [&](const char* key) {
        const PropertiesNode::Value* value = properties.find(key);
        return value ? value : m_superProperties.find(key);
    };
    // Example: a DateTime of {1893499200, 500} gives 1893499200500; a "$time" that is not a
    // DateTime, possible only from super properties, leaves the current clock.
    int64_t time = nowMs;
    if (const auto* value = lookup(kTimeKey)) {
        if (const auto* moment = std::get_if<DateTime>(value))
            time = moment->seconds * 1000 + moment->milliseconds;
    }
    std::string project;
    if (const auto* value = lookup(kProjectKey)) {
        if (const auto* text = std::get_if<std::string>(value))
            project = *text;
    }

    std::string record;
    record.reserve(1024);
    record += "{\"_track_id\":" + std::to_string(nextTrackId(nowMs)) + ",\"distinct_id\":";
    appendJsonString(record, m_options.distinctId);
    record += ",\"event\":";
    appendJsonString(record, eventName);
    record += ",\"lib\":{},";
    // An empty "$project" text leaves the "project" field out altogether.
    if (!project.empty()) {
        record += "\"project\":";
        appendJsonString(record, project);
        record += ',';
    }
    record += "\"properties\":";
    // The record test shows neither key inside "properties": they appear only as the top-level
    // "time" and "project".
    static const std::vector<std::string> kRecordFields{kTimeKey, kProjectKey};
    PropertiesNode::appendMergedJson(record, m_superProperties, properties, kRecordFields);
    record += ",\"time\":" + std::to_string(time) + ",\"type\":\"track\"}";
    return record;
}

// Builds up to nine digits: two from r1 % 99 + 100 (100..198, so "00".."98"), three from r2 % 999
// + 1000 ("000".."998") and the clock's last four. Example: r1 = 5, r2 = 7 and a clock ending in
// 1234 give "050071234", which stoll reads as 50071234.
int64_t AnalyticsKit::nextTrackId(int64_t nowMs) {
    uint32_t r1, r2;
    {
        std::lock_guard lock(m_randomMutex);
        r1 = m_random() & 0x7FFFFFFF;
        r2 = m_random() & 0x7FFFFFFF;
    }
    const std::string text = lastChars(std::to_string(r1 % 99 + 100), 2) +
                             lastChars(std::to_string(r2 % 999 + 1000), 3) +
                             lastChars(std::to_string(nowMs), 4);
    return std::stoll(text);
}

void AnalyticsKit::loadStagingFileOnce() {
    if (m_stagingLoaded)
        return;
    // Set before loading, so a staging file that fails to load is not tried again.
    m_stagingLoaded = true;
    // The callback is given the queue's free places; the staging test shows only the newest staged
    // lines that fit go in front of the tracked records, and the file is left empty.
    m_queue.loadFront(
        [this](std::size_t freePlaces) { return takeStagedRecords(m_options.stagingFilePath, freePlaces); });
}

bool AnalyticsKit::flush() {
    // Each pass takes m_sendMutex anew, so another flushing thread may send the next batch in
    // between, and track keeps working throughout.
    for (;;) {
        bool queueWasEmpty = false;
        // Stops at the first failure, leaving every later batch queued for the next flush.
        if (!sendOneBatch(queueWasEmpty))
            return false;
        if (queueWasEmpty)
            return true;
    }
}

bool AnalyticsKit::sendOneBatch(bool& queueWasEmpty) {
    std::lock_guard sendLock(m_sendMutex);
    // Runs under m_sendMutex, which also guards m_stagingLoaded.
    loadStagingFileOnce();
    std::vector<std::string> batch = m_queue.takeOldest(kBatchSize);
    // The only way out with true: 31 records post a batch of 30, then one of 1, and a third pass
    // finds the queue empty.
    if (batch.empty()) {
        queueWasEmpty = true;
        return true;
    }
    const std::string batchText = buildBatchText(batch);
    if (m_logEnabled)
        writeOutput("flush record : " + batchText);

    HttpPostResult reply;
    // When no body can be built, no request is made and reply keeps its default-constructed
    // values.
    if (auto body = buildUploadBody(batchText)) {
        reply = httpPost(m_options.uploadUrl, *body, m_options.uploadTimeout);
        // These three response lines are written whether or not the log is enabled.
        writeOutput("response : " + m_options.uploadUrl);
        writeOutput("response : " + std::to_string(reply.status));
        writeOutput("response : " + reply.body);
    }
    if (reply.status == 200)
        return true;
    writeError("Analytics upload failed: " + reply.body);
    // Still under m_sendMutex, so the batch is back in front before another thread can take one;
    // the concurrent-recording test shows only its newest records that fit are kept.
    m_queue.putBack(std::move(batch));
    return false;
}

}  // namespace zu::analytics
