/*
 * Keeps the process-wide analytics state: an upload pool made lazily under a mutex, the
 * server-minus-local clock offset in an atomic, and a super-property map that is never freed. Init
 * creates the pool, queues a server-time request on it and sets up the kit. SensorsTrack records
 * on the caller's thread and sends only the flush to the pool. CommitToPool is the one path onto
 * the pool, sharing its mutex with ShutdownPool and ResetForTesting.
 */
#include "installer/tracking/zu_sensors_wrap.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <locale>
#include <mutex>
#include <sstream>

#include "analytics/analytics_kit.h"
#include "analytics/data_track_keys.h"
#include "analytics/http_post.h"
#include "analytics/service_urls.h"
#include "analytics/thread_pool.h"
#include "installer/core/log.h"
#include "installer/tracking/track_common.h"
#include "platform/text.h"

namespace zu {
namespace {

constexpr std::uint16_t kUploadThreads = 1;
constexpr std::size_t kStagingMaximum = 200;
constexpr std::chrono::seconds kServerTimeTimeout{10};
// Appended as is, so a storage_path of "C:/data" becomes "C:/data/zu_staging_file".
constexpr wchar_t kStagingFileName[] = L"/zu_staging_file";

// Atomic because CorrectTime writes it on the pool thread while TimeDifference reads it from any
// thread.
std::atomic<int64_t> g_timeDifference{0};

// Made by the first Init and never destroyed: an upload may still run when the host exits.
std::mutex g_poolMutex;
moxkit::ThreadPool* g_pool = nullptr;

// The decimal text of an integer application id; a text id is taken as it is.
std::string appIdText(const PropValue& value) {
    // For example, Int(1234) gives "1234", a string id is converted to UTF-8, and any other tag
    // gives empty text through text().
    if (const auto number = value.integer())
        return std::to_string(*number);
    return platform::wideToUtf8(value.text());
}

}  // namespace

void ZuSensorsWrap::ShutdownPool() {
    // g_pool stays set after shutdown, so later commits still reach the stopped pool and its
    // Commit decides the result.
    std::lock_guard lock(g_poolMutex);
    if (g_pool)
        g_pool->Shutdown();
}

void ZuSensorsWrap::ResetForTesting() {
    moxkit::ThreadPool* pool = nullptr;
    {
        std::lock_guard lock(g_poolMutex);
        // The pool is taken out under the lock but deleted outside it, so a task that calls
        // CommitToPool while being joined gets the mutex, finds no pool and returns false.
        std::swap(pool, g_pool);
    }
    delete pool;  // joins its thread
    SuperProperties().clear();
    g_timeDifference = 0;
    analytics::resetAnalyticsKitForTesting();
}

void ZuSensorsWrap::Init(const std::wstring& storage_path, const PropMap& properties, bool isDebug) {
    {
        std::lock_guard lock(g_poolMutex);
        // The pool is made before the application id check, so it exists even when Init returns
        // early.
        if (!g_pool)
            g_pool = new moxkit::ThreadPool(kUploadThreads);
    }
    const std::wstring stagingPath = storage_path + kStagingFileName;

    const auto appId = properties.find(PropKey(datakey::dataAppId));
    if (appId == properties.end() || appId->second.type == kPropNone) {
        ZU_LOG_ERROR << "DataTrack Init: Data AppId Not Valid!";
        return;
    }
    const std::string baseUrl = analytics::analyticsBaseUrl(isDebug, appIdText(appId->second));
    const std::wstring serverTimeUrl = platform::utf8ToWide(analytics::analyticsServerTimeUrl(baseUrl));
    // The URL is captured by value because the task runs on the pool thread after Init returns.
    CommitToPool([serverTimeUrl] { CorrectTime(serverTimeUrl); });

    std::string distinctId;
    if (const auto imei = properties.find(PropKey(datakey::imei)); imei != properties.end())
        distinctId = platform::wideToUtf8(imei->second.text());

    analytics::KitOptions options;
    options.stagingFilePath = platform::wideToUtf8(stagingPath);
    options.uploadUrl = analytics::analyticsUploadUrl(baseUrl);
    options.distinctId = distinctId;
    options.maxRecords = kStagingMaximum;
    // A refused distinct id leaves the kit without an instance: nothing is recorded this run.
    if (!analytics::AnalyticsKit::initialize(options))
        return;
    analytics::AnalyticsKit* kit = analytics::AnalyticsKit::instance();
    kit->enableLog(true);
    kit->registerSuperProperties(ToPropertiesNode(properties));
}

// On a non-200 reply or an unreadable body the stored offset keeps its earlier value (0 at first);
// the last log line prints it on every path.
void ZuSensorsWrap::CorrectTime(const std::wstring& url) {
    const std::string target = platform::wideToUtf8(url);
    const analytics::HttpPostResult reply =
        analytics::httpPost(target, std::string(), kServerTimeTimeout, {{"Connection", "close"}});
    ZU_LOG_INFO << "zu_data_track CorrectTime response code : " << reply.status << ", url:" << target;
    if (reply.status == 200) {
        ZU_LOG_INFO << "zu_data_track get_server_time body_ : " << reply.body;
        // The local time is taken after the reply arrives, so the request's round trip becomes
        // part of the offset.
        if (const auto difference = ServerTimeDifference(reply.body, NowMilliseconds())) {
            g_timeDifference = *difference;
        } else {
            ZU_LOG_ERROR << "zu_data_track CorrectTime failed to parse time string: " << reply.body;
        }
    } else {
        ZU_LOG_ERROR << "zu_data_track CorrectTime failed, response code : " << reply.status;
    }
    ZU_LOG_INFO << "zu_data_track CorrectTime success, time_difference(ms): " << g_timeDifference.load();
}

void ZuSensorsWrap::SensorsTrack(const std::wstring& event_id, const PropMap& properties, bool is_flush) {
    const analytics::PropertiesNode node = ToPropertiesNode(properties);
    // Without a kit (no application id, a refused distinct id) the event is dropped.
    if (analytics::AnalyticsKit* kit = analytics::AnalyticsKit::instance())
        kit->track(platform::wideToUtf8(event_id), node);
    if (!is_flush)
        return;
    // The kit is looked up again inside the task because the task runs later on the pool thread;
    // with no pool the flush is skipped and CommitToPool's false is ignored.
    CommitToPool([] {
        analytics::AnalyticsKit* kit = analytics::AnalyticsKit::instance();
        if (kit && !kit->flush()) {
            ZU_LOG_ERROR << "zu_data_track send result : false";
        }
    });
}

PropMap& ZuSensorsWrap::SuperProperties() {
    static PropMap* map = new PropMap();  // outlives the worker thread at exit
    return *map;
}

int64_t ZuSensorsWrap::TimeDifference() {
    return g_timeDifference.load();
}

std::optional<int64_t> ZuSensorsWrap::ServerTimeDifference(const std::string& body, int64_t localNowMs) {
    std::istringstream in(body);
    in.imbue(std::locale::classic());
    std::tm fields{};
    in >> std::get_time(&fields, "%Y-%m-%d %H:%M:%S");
    if (in.fail())
        return std::nullopt;
    fields.tm_isdst = -1;  // let the time zone decide
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    // Example: a reply time of 10:00:05 local, received when the local clock reads 10:00:02.500,
    // gives 2500.
    return static_cast<int64_t>(seconds) * 1000 - localNowMs;
}

bool ZuSensorsWrap::CommitToPool(std::function<void()> task) {
    // The lock spans the Commit call, so ResetForTesting cannot delete the pool between the null
    // check and the commit.
    std::lock_guard lock(g_poolMutex);
    return g_pool && g_pool->Commit(std::move(task));
}

}  // namespace zu
