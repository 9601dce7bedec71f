// tracking_bench [--quick]: what the analytics manager costs its callers and how fast it delivers.
//  1. one DataTrackManager::track call on the caller's thread (the hand-over to the worker),
//     beside the kit's own track call made directly on the caller's thread;
//  2. records per second delivered to the local analytics server through manager, worker,
//     wrapper and upload pool: bursts of 180 events and one flush, and the launcher's pattern
//     of a flush with every event.
// Settings and the staging file go to a temporary folder; the kit's console trace and the Qt
// log are discarded so they do not dominate the figures.
#include <QCoreApplication>
#include <QVariantMap>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include "analytics/analytics_kit.h"
#include "analytics/service_urls.h"
#include "launcher/tracking/data_track_manager.h"
#include "launcher/tracking/zu_sensors_wrap.h"
#include "tools/analytics_server/analytics_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

QVariantMap eventProperties(int i) {
    return QVariantMap{
        {"type", QString::fromUtf8("游戏下载")}, {"percent", i % 100}, {"result", "1"}, {"seq", i}};
}

QVariantMap commonProperties() {
    return QVariantMap{{"dataAppId", qlonglong(100311)},
                       {"platformId", "300"},
                       {"platformIdSecond", "1"},
                       {"cochannelId", "300"},
                       {"gameVersionName", "1.2.1"},
                       {"gameVersionCode", "1.2.1"},
                       {"cbtVersion", "0"}};
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int trackCalls = quick ? 20000 : 200000;
    const int bursts = quick ? 20 : 200;
    const int flushedEvents = quick ? 300 : 3000;

    char home[] = "/tmp/zu-tracking-bench-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    const std::string root = home;
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("ZU_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
    std::fflush(stdout);
    FILE* report = fdopen(dup(fileno(stdout)), "w");
    if (!report || !std::freopen("/dev/null", "w", stdout))
        return 1;
    qInstallMessageHandler(discardMessage);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("VyGame");
    QCoreApplication::setApplicationName("tracking_bench");

    zu::testserver::AnalyticsServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the local analytics server\n");
        return 1;
    }
    setenv(zu::analytics::kAnalyticsUrlOverrideVariable, server.baseUrl().c_str(), 1);

    zu::DataTrackManager::Create();
    zu::DataTrackManager* manager = zu::DataTrackManager::instance();
    manager->setTraceId("bench-trace");
    zu::DataTrackManager::Init(QString::fromStdString(root), commonProperties(), true);
    if (!waitUntil([] { return zu::analytics::AnalyticsKit::instance() != nullptr; }, 10s))
        return 1;
    zu::analytics::AnalyticsKit* kit = zu::analytics::AnalyticsKit::instance();

    // 1. Caller's cost: the manager hands over; the kit alone builds and queues the record.
    const QVariantMap properties = eventProperties(1);
    auto start = Clock::now();
    for (int i = 0; i < trackCalls; ++i)
        manager->track(qint64(501471), properties, false);
    const double managerSeconds = secondsSince(start);
    // Let the worker drain the hand-over before timing anything else.
    manager->track(qint64(501475), false);
    if (!waitUntil([&] { return kit->queuedRecords().back().find("\"501475\"") != std::string::npos; }, 120s))
        return 1;
    const double drainSeconds = secondsSince(start);

    const zu::analytics::PropertiesNode node = zu::ZuSensorsWrap::toPropertiesNode(properties);
    start = Clock::now();
    for (int i = 0; i < trackCalls; ++i)
        kit->track("501471", node);
    const double kitSeconds = secondsSince(start);

    // 2a. Bursts below the queue's maximum, one flush each, waiting for delivery.
    const auto lastDelivered = [&](const char* eventId) {
        const auto records = server.records();
        return !records.empty() &&
               records.back().find(std::string("\"event\":\"") + eventId + "\"") != std::string::npos;
    };
    manager->track(qint64(501474));  // empties the queue
    if (!waitUntil([&] { return lastDelivered("501474"); }, 30s))
        return 1;
    std::size_t baseline = server.records().size();
    start = Clock::now();
    for (int b = 0; b < bursts; ++b) {
        for (int i = 0; i < 179; ++i)
            manager->track(qint64(501471), eventProperties(i), false);
        manager->track(qint64(501468), eventProperties(179), true);
        const std::size_t expected = baseline + std::size_t(b + 1) * 180;
        if (!waitUntil([&] { return server.records().size() >= expected; }, 60s))
            return 1;
    }
    const double burstSeconds = secondsSince(start);
    const std::size_t burstRecords = server.records().size() - baseline;

    // 2b. The launcher's pattern: every event asks for an upload.
    baseline = server.records().size();
    const std::size_t requestsBefore = server.uploads().size();
    start = Clock::now();
    for (int i = 0; i < flushedEvents; ++i)
        manager->track(qint64(501471), eventProperties(i), true);
    manager->track(qint64(501466), true);
    if (!waitUntil([&] { return lastDelivered("501466"); }, 120s))
        return 1;
    const double flushedSeconds = secondsSince(start);
    const std::size_t flushedDelivered = server.records().size() - baseline;
    const std::size_t requests = server.uploads().size() - requestsBefore;

    manager->Destroy();
    server.stop();

    std::fprintf(report, "tracking bench (%s)\n", quick ? "quick" : "full");
    std::fprintf(
        report,
        "  manager track, caller's thread : %.2f us/call (%d calls; worker done after %.2f us/event)\n",
        managerSeconds * 1e6 / trackCalls, trackCalls, drainSeconds * 1e6 / trackCalls);
    std::fprintf(report,
                 "  kit track called directly       : %.2f us/call (for comparison: the record built on the "
                 "caller's thread)\n",
                 kitSeconds * 1e6 / trackCalls);
    std::fprintf(report, "  delivered, bursts of 180+flush : %.0f records/s (%zu records)\n",
                 burstRecords / burstSeconds, burstRecords);
    std::fprintf(report,
                 "  delivered, flush on every event: %.0f records/s (%zu of %d delivered, %zu requests)\n",
                 flushedDelivered / flushedSeconds, flushedDelivered, flushedEvents + 1, requests);
    std::fclose(report);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
