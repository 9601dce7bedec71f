// analytics_bench [--quick]: cost of one track call on the calling thread and records per second
// delivered to the local analytics server, with the cost split into encoding and transport.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analytics/analytics_kit.h"
#include "analytics/http_post.h"
#include "analytics/upload_body.h"
#include "tools/analytics_server/analytics_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zu::analytics;

// Wall seconds on the steady clock, which is monotonic and so unaffected by changes to the system
// time.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The super properties a launcher record carries: machine, configuration and per-event keys.
PropertiesNode launcherSuperProperties() {
    PropertiesNode node;
    node.setInteger("topicId", 17);
    node.setString("topicName", "ods_event_record");
    node.setInteger("terminal", 4);
    node.setString("staticsSdkVersion", "1.0.0");
    node.setString("imei", "WD-WCC6Y7KJ1234");
    node.setString("phoneModel", "Debian GNU/Linux 12 (bookworm)");
    node.setString("phoneSysVersion", "6.1.0-18-amd64");
    node.setInteger("densityDpi", 96);
    node.setInteger("displayScreenWidth", 1920);
    node.setInteger("displayScreenHeight", 1080);
    node.setString("uuid", "4f0c3f3e-8a51-4d8e-9d0a-2b1f1c9e7a10");
    node.setString("hard_disk_serial", "WD-WCC6Y7KJ1234");
    node.setString("cpu", "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz");
    node.setString("os_bit", "x86_64");
    node.setString("ram", "16GB");
    node.setString("gpu", "NVIDIA GeForce RTX 3060");
    node.setString("traceid", "1f6d2c8e-7a3b-4c59-8e21-9b0d4f6a3c72");
    node.setInteger("dataAppId", 880011);
    node.setString("platformId", "1");
    node.setString("platformIdSecond", "1001");
    node.setString("cochannelId", "20001");
    node.setString("gameVersionName", "1.2.3.4");
    node.setString("gameVersionCode", "1.2.3.4");
    node.setString("cbtVersion", "0");
    return node;
}

PropertiesNode eventProperties(int i) {
    PropertiesNode node;
    node.setString("logTime", "2026-12-14 09:48:03.123");
    node.setString("eventId", "501471");
    node.setString("type", "游戏下载");
    // percent cycles through 0 to 99 and is the only value that differs between records.
    node.setInteger("percent", i % 100);
    node.setString("result", "1");
    return node;
}

// The kit's per-batch console lines would swamp the figures; park stdout while measuring.
class QuietStdout {
public:
    // Flushes stdio before redirecting, so text already buffered still reaches the real stdout;
    // the saved copy of descriptor 1 lets the destructor put it back.
    QuietStdout() : m_saved(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        // Flushing first sends what was printed while measuring to /dev/null instead of to the
        // restored stdout.
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }

private:
    int m_saved;
};

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int trackCalls = quick ? 5000 : 50000;
    const int deliveredRecords = quick ? 3000 : 30000;

    zu::testserver::AnalyticsServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the local analytics server\n");
        return 1;
    }
    // mkdtemp replaces the XXXXXX in place, so staging then holds the folder's real name.
    char staging[] = "/tmp/zu-analytics-bench-XXXXXX";
    if (!mkdtemp(staging))
        return 1;
    KitOptions options;
    options.stagingFilePath = std::string(staging) + "/zu_staging_file";
    options.uploadUrl = server.baseUrl() + "/pushData/mobile";
    options.distinctId = "WD-WCC6Y7KJ1234";

    // 1. track on the calling thread (queue at its usual maximum of 200, so old records drop).
    double trackSeconds;
    {
        // Scoped so this kit is destroyed before the delivery phase creates its own kit with the
        // same staging file.
        auto kit = AnalyticsKit::create(options);
        kit->registerSuperProperties(launcherSuperProperties());
        std::vector<PropertiesNode> events;
        for (int i = 0; i < 100; ++i)
            events.push_back(eventProperties(i));
        const auto start = Clock::now();
        // Reuses 100 prebuilt property sets, so only track itself is timed; with 50000 calls each
        // set is passed 500 times.
        for (int i = 0; i < trackCalls; ++i)
            kit->track("501471", events[i % 100]);
        trackSeconds = secondsSince(start);
    }

    // 2. records delivered per second: track everything, then one flush drains it in batches of 30.
    options.maxRecords = static_cast<size_t>(deliveredRecords);
    // With maxRecords raised to the record count, no tracked record is dropped before the flush,
    // e.g. all 3000 in quick mode.
    auto kit = AnalyticsKit::create(options);
    kit->registerSuperProperties(launcherSuperProperties());
    for (int i = 0; i < deliveredRecords; ++i)
        kit->track("501471", eventProperties(i));
    // Copied before the flush drains the queue; the copy feeds the encoding and POST split below.
    const std::vector<std::string> records = kit->queuedRecords();
    double flushSeconds;
    bool flushed;
    {
        QuietStdout quiet;
        const auto start = Clock::now();
        flushed = kit->flush();
        flushSeconds = secondsSince(start);
    }
    // Read right after flush returns, so the raw POSTs below add records that this figure
    // excludes.
    const size_t received = server.records().size();

    // 3. split: encoding alone (gzip 9, Base64, percent-encoding) and the same bodies POSTed raw.
    std::vector<std::string> bodies;
    const auto encodeStart = Clock::now();
    // Cuts the copy into kBatchSize slices, with min clamping the last one; e.g. 3000 records at
    // 30 a slice give 100 bodies, and 3010 would end with a body of 10.
    for (size_t i = 0; i < records.size(); i += kBatchSize) {
        const std::vector<std::string> batch(records.begin() + i,
                                             records.begin() + std::min(records.size(), i + kBatchSize));
        bodies.push_back(*buildUploadBody(buildBatchText(batch)));
    }
    const double encodeSeconds = secondsSince(encodeStart);
    const auto postStart = Clock::now();
    for (const auto& body : bodies)
        httpPost(options.uploadUrl, body, std::chrono::seconds(3));
    const double postSeconds = secondsSince(postStart);

    size_t recordBytes = 0;
    for (const auto& record : records)
        recordBytes += record.size();
    size_t bodyBytes = 0;
    for (const auto& body : bodies)
        bodyBytes += body.size();

    std::printf("analytics bench (%s)\n", quick ? "quick" : "full");
    std::printf("  track call on the calling thread : %.2f us/call (%d calls, %zu-byte records)\n",
                trackSeconds * 1e6 / trackCalls, trackCalls, recordBytes / records.size());
    std::printf(
        "  delivered to local server        : %.0f records/s (%zu of %d records, %zu requests, flush %s)\n",
        received / flushSeconds, received, deliveredRecords, bodies.size(), flushed ? "ok" : "FAILED");
    std::printf("  encoding only (gzip 9+b64+pct)   : %.0f records/s, body %.1f%% of the JSON size\n",
                records.size() / encodeSeconds, 100.0 * bodyBytes / recordBytes);
    std::printf("  raw POST of the same bodies      : %.0f records/s\n", records.size() / postSeconds);
    server.stop();
    // The staging file goes first because rmdir removes only empty folders.
    unlink(options.stagingFilePath.c_str());
    rmdir(staging);
    // Succeeds only when the flush reported success and the server received exactly as many
    // records as were tracked.
    return flushed && received == static_cast<size_t>(deliveredRecords) ? 0 : 1;
}
