/*
 * Runs the plug-in's analytics on one process-wide worker thread. Create builds the manager,
 * starts WorkerLoop and registers an exit hook. The static entry points (Init, HandOverScreen,
 * track, WaitForUploads) only Post closures onto a first-in first-out queue guarded by m_mutex and
 * wake the worker through m_wakeUp. Tasks run one at a time in posting order. That order lets the
 * Init task build the super-property map held by ZuSensorsWrap before later track tasks read it,
 * and lets a WaitForUploads marker run after every task posted before it. Screen metrics cross
 * from the GUI thread through device::SetScreenMetrics plus a posted update of that map.
 */
#include "installer/tracking/data_track_manager.h"

#include <curl/curl.h>

#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>

#include "analytics/analytics_kit.h"
#include "analytics/data_track_keys.h"
#include "analytics/json_text.h"
#include "installer/core/log.h"
#include "installer/core/util.h"
#include "installer/tracking/device_properties.h"
#include "installer/tracking/track_common.h"
#include "installer/tracking/zu_sensors_wrap.h"
#include "platform/text.h"

namespace zu {
namespace {

// Guards creation and reset of the singleton, so two concurrent Create calls cannot both build a
// manager; readers go through the atomic alone in instance().
std::mutex g_instanceMutex;
std::atomic<DataTrackManager*> g_instance{nullptr};

// Wraps a narrow UTF-8 constant as a wide string property value, for the superprop texts.
PropValue text(const char* value) {
    return PropValue::String(platform::utf8ToWide(value));
}

// "YYYY-MM-DD hh:mm:ss.mmm" of the server-corrected local time.
std::wstring logTimeNow() {
    // Adds the offset between server and local clock, measured by ZuSensorsWrap, to the local
    // epoch milliseconds.
    const int64_t corrected = NowMilliseconds() + ZuSensorsWrap::TimeDifference();
    int64_t seconds = corrected / 1000;
    int64_t milliseconds = corrected % 1000;
    // C++ division truncates toward zero, so for corrected = -1500 the quotient is -1 and the
    // remainder -500; this branch turns that into -2 s and 500 ms, keeping milliseconds in 0..999.
    if (milliseconds < 0) {
        milliseconds += 1000;
        --seconds;
    }
    return platform::utf8ToWide(analytics::formatLocalDateTime({seconds, static_cast<int>(milliseconds)}));
}

}  // namespace

// Idempotent under g_instanceMutex: a later call from any thread finds the instance and returns
// without touching curl or starting a second thread.
void DataTrackManager::Create() {
    std::lock_guard lock(g_instanceMutex);
    if (g_instance.load())
        return;
    // Done lazily by the first upload instead, libcurl's global set-up (and the TLS library's
    // below it) would run on the pool thread, possibly while the host is already exiting and has
    // torn that library down. Here it runs on the loading thread, before any analytics thread.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Never destroyed: its thread runs until the host process ends.
    auto* manager = new DataTrackManager();
    // Set before the thread starts, so WorkerLoop's first while check does not end the loop at
    // once.
    manager->m_running = true;
    manager->m_thread = std::thread([manager] { manager->WorkerLoop(); });
    // Published only after the thread exists, so any manager instance() returns already has a
    // consumer for its queue.
    g_instance = manager;
    // The manager lives on, but its threads must not outlive the statics they use: at exit the
    // running task ends, the rest is dropped (ShowInstall has already given records their chance).
    static bool stopAtExit = false;
    // The static flag registers the exit hook once per process even when ResetForTesting clears
    // the instance and Create runs again; the hook looks the manager up at exit, so it stops
    // whichever one is current then.
    if (stopAtExit)
        return;
    stopAtExit = true;
    // The manager thread is joined before the pool shuts down, so no manager task can commit work
    // to the pool after ShutdownPool.
    std::atexit([] {
        if (DataTrackManager* manager = instance())
            manager->Stop();
        ZuSensorsWrap::ShutdownPool();
    });
}

void DataTrackManager::ResetForTesting() {
    std::lock_guard lock(g_instanceMutex);
    // The instance is cleared before stopping, so callers of instance() stop reaching this
    // manager; Stop joins the thread before delete frees the queue, mutex and condition variable
    // it uses.
    if (DataTrackManager* manager = g_instance.exchange(nullptr)) {
        manager->Stop();
        delete manager;
    }
    ZuSensorsWrap::ResetForTesting();
    // Empty metrics bring the screen getters back to 0, as if no screen had ever been handed over.
    device::SetScreenMetrics({});
}

void DataTrackManager::Stop() {
    {
        // The flag changes under m_mutex, so the worker cannot test the wait predicate, miss the
        // change and then sleep through the notify.
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
    m_wakeUp.notify_all();
    // Joining is skipped when Stop runs on the worker thread itself, since a thread joining itself
    // throws.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

DataTrackManager* DataTrackManager::instance() {
    return g_instance.load();
}

void DataTrackManager::Init(const std::wstring& storage_path, const PropMap& configs, bool isDebug) {
    ZU_LOG_INFO << "zu_data_track Init with storage_path: " << platform::wideToUtf8(storage_path);
    DataTrackManager* manager = instance();
    if (!manager)
        return;
    // Runs before the Init task is posted, so the screen getters already hold the handed-over
    // values when that task builds the super properties; HandOverScreen's own task runs first,
    // finds the map empty and returns.
    HandOverScreen();
    manager->Post([manager, storage_path, configs, isDebug] {
        // The map is built only while it is empty, so a repeated Init keeps the first machine
        // values and trace id and only sets up the kit again with that map.
        if (ZuSensorsWrap::SuperProperties().empty())
            manager->InitSuperProps(configs);
        ZuSensorsWrap::Init(storage_path, ZuSensorsWrap::SuperProperties(), isDebug);
    });
}

void DataTrackManager::HandOverScreen() {
    const std::optional<device::ScreenMetrics> screen = device::ReadPrimaryScreen();
    // Without a screen, the stored metrics stay as they were: zero until a first hand-over.
    if (!screen)
        return;
    // Stored synchronously here, so any super-property build that runs later on the worker reads
    // these values.
    device::SetScreenMetrics(*screen);
    if (DataTrackManager* manager = instance())
        manager->Post([metrics = *screen] {
            PropMap& map = ZuSensorsWrap::SuperProperties();
            if (map.empty())
                return;  // built later, from the device properties
            const PropMap values{{PropKey(datakey::densityDpi), PropValue::Int(metrics.dpi)},
                                 {PropKey(datakey::displayScreenWidth), PropValue::Int(metrics.width)},
                                 {PropKey(datakey::displayScreenHeight), PropValue::Int(metrics.height)}};
            // Overwrites the three keys in the cached map and, when a kit exists, registers them
            // with it too, so events the kit records afterwards carry the new values.
            for (const auto& [name, value] : values)
                map[name] = value;
            if (analytics::AnalyticsKit* kit = analytics::AnalyticsKit::instance())
                kit->registerSuperProperties(ToPropertiesNode(values));
        });
}

void DataTrackManager::track(const std::wstring& event_id, const PropMap& properties, bool is_flush) {
    ZU_LOG_INFO << "zu_data_track Track event_id : " << platform::wideToUtf8(event_id);
    if (DataTrackManager* manager = instance())
        manager->Post([manager, event_id, properties, is_flush] {
            manager->TrackTask(event_id, properties, is_flush);
        });
}

bool DataTrackManager::WaitForUploads(std::chrono::milliseconds timeout) {
    DataTrackManager* manager = instance();
    if (!manager)
        return true;  // nothing can have been recorded
    // Shared ownership keeps the promise alive for the pool-thread closure that sets it, which can
    // run after this function has returned on timeout.
    auto sent = std::make_shared<std::promise<bool>>();
    std::future<bool> outcome = sent->get_future();
    // Behind every task queued so far on the manager, then behind every upload they committed.
    manager->Post([sent] {
        // CommitToPool queues behind uploads already committed; the flush result, or true when no
        // kit exists, becomes the outcome.
        const bool committed = ZuSensorsWrap::CommitToPool([sent] {
            analytics::AnalyticsKit* kit = analytics::AnalyticsKit::instance();
            sent->set_value(!kit || kit->flush());
        });
        // When nothing could be committed, the outcome is true only if no kit exists, since then
        // nothing can have been recorded.
        if (!committed)
            sent->set_value(analytics::AnalyticsKit::instance() == nullptr);
    });
    // On timeout, get is not called and false is returned; the promise may still be set later,
    // with no one waiting.
    return outcome.wait_for(timeout) == std::future_status::ready && outcome.get();
}

void DataTrackManager::InitSuperProps(const PropMap& commonProperties) {
    PropMap& map = ZuSensorsWrap::SuperProperties();
    // Each assignment overwrites, so these constant and machine values replace any earlier ones;
    // the common properties below cannot change them.
    map[PropKey(datakey::topicId)] = PropValue::Int(static_cast<int32_t>(superprop::topicIdValue));
    map[PropKey(datakey::topicName)] = text(superprop::topicNameValue);
    map[PropKey(datakey::terminal)] = PropValue::Int(static_cast<int32_t>(superprop::terminalValue));
    map[PropKey(datakey::staticsSdkVersion)] = text(superprop::staticsSdkVersionValue);
    map[PropKey(datakey::imei)] = PropValue::String(device::GetDeviceId());
    map[PropKey(datakey::phoneModel)] = PropValue::String(device::GetDeviceModel());
    map[PropKey(datakey::phoneSysVersion)] = PropValue::String(device::GetOsVersion());
    map[PropKey(datakey::densityDpi)] = PropValue::Int(device::GetScreenDpi());
    map[PropKey(datakey::displayScreenWidth)] = PropValue::Int(device::GetScreenWidth());
    map[PropKey(datakey::displayScreenHeight)] = PropValue::Int(device::GetScreenHeight());
    map[PropKey(datakey::uuid)] = PropValue::String(device::GetUniqueUuid());
    map[PropKey(datakey::hard_disk_serial)] = PropValue::String(device::GetDiskSerialNum());
    map[PropKey(datakey::cpu)] = PropValue::String(device::GetCpuName());
    map[PropKey(datakey::os_bit)] = PropValue::String(device::GetCpuArch());
    // The total in bytes is turned into text by superprop::memoryText; the test's 16314384 kB
    // comes out as "16GB".
    map[PropKey(datakey::ram)] =
        PropValue::String(platform::utf8ToWide(superprop::memoryText(device::GetTotalMemory())));
    map[PropKey(datakey::gpu)] = PropValue::String(device::GetGpuName());
    // m_traceId is a const member, default-constructed empty, so each build of the map gets a
    // fresh UUID here.
    map[PropKey(datakey::traceid)] = PropValue::String(m_traceId.empty() ? util::NewUuidString() : m_traceId);
    // The machine's values win over common properties of the same key.
    for (const auto& [name, value] : commonProperties)
        map.emplace(name, value);
    ZU_LOG_INFO << "zu_data_track InitSuperProperties: " << PropMap2JsonStr(map);
}

// The push happens under the lock and the notify after it, so the woken worker does not
// immediately block on the mutex; notify_one suffices for the single waiting thread.
void DataTrackManager::Post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push(std::move(task));
    }
    m_wakeUp.notify_one();
}

void DataTrackManager::WorkerLoop() {
    // The flag is checked once per task, so after Stop the loop ends when the task in hand
    // returns.
    while (m_running) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            // The predicate covers spurious wake-ups and a notify sent before the worker entered
            // wait.
            m_wakeUp.wait(lock, [this] { return !m_tasks.empty() || !m_running; });
            // If Stop came with tasks still queued, one more task is taken here; the outer check
            // then ends the loop and the rest are never run.
            if (!m_running && m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop();
        }
        // Runs outside the lock, so Post from other threads, or from inside the task itself, does
        // not block.
        task();
    }
}

void DataTrackManager::TrackTask(const std::wstring& event_id, const PropMap& properties, bool is_flush) {
    PropMap record;
    for (const auto& [name, value] : properties) {
        const std::string utf8 = platform::wideToUtf8(name);
        // Keys that convert to empty UTF-8 skip the base-key check and are kept.
        if (!utf8.empty() && datakey::isBaseKey(utf8)) {
            std::cout << "Key " << utf8 << " in Properties of Data Track Event ["
                      << platform::wideToUtf8(event_id)
                      << "] is invalid, conflict to Base key, will be ignored!" << std::endl;
            continue;
        }
        record.emplace(name, value);
    }
    // Written after the filter, so a caller-supplied logTime (a base key, as the test shows) never
    // survives, and eventId always equals event_id.
    record[PropKey(datakey::logTime)] = PropValue::String(logTimeNow());
    record[PropKey(datakey::eventId)] = PropValue::String(event_id);
    ZuSensorsWrap::SensorsTrack(event_id, record, is_flush);
}

}  // namespace zu
