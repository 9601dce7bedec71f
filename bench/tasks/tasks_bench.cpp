// Runs the download scheduler or the copy task once over a manifest, for the benchmark script.
//   tasks_bench download MANIFEST DEST_DIR HOST [HOST...]
//   tasks_bench copy MANIFEST SRC_DIR DST_DIR
// ZU_BENCH_NO_SPEED_CAP=1 lifts the per-transfer speed cap, to show the engine's own overhead.
// MANIFEST is a JSON array of file records. Prints one line: "ok SECONDS BYTES" or
// "error CODE TEXT"; the exit status is 0 only for "ok".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "launcher/foundation/winsignal/winsignal.h"
#include "launcher/update/tasks/game_file_download_scheduler.h"
#include "launcher/update/tasks/zu_copy_file_task.h"
#include "platform/text.h"

namespace {

// Result shared between the loop thread, where the signal handlers run, and the main thread, which
// waits on done until ended is set.
struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    bool ok = false;
    std::string detail;
    long long bytes = 0;

    // Sets every field under the lock before notifying, so a waiter woken by ended also sees ok
    // and detail.
    void end(bool success, std::string text) {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        ok = success;
        detail = std::move(text);
        done.notify_all();
    }
};

// Each array element becomes a FileInfo through its JSON conversion; an unreadable file or
// malformed JSON makes nlohmann::json::parse throw and ends the program.
zu::FileInfoList readManifest(const std::string& path) {
    std::ifstream in(path);
    const nlohmann::json list = nlohmann::json::parse(in);
    zu::FileInfoList files;
    for (const auto& entry : list)
        files.push_back(entry.get<zu::FileInfo>());
    return files;
}

int usage() {
    std::fprintf(stderr,
                 "usage: tasks_bench download MANIFEST DEST_DIR HOST [HOST...]\n"
                 "       tasks_bench copy MANIFEST SRC_DIR DST_DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Five arguments is the minimum for both modes; copy checks for exactly five further down.
    if (argc < 5)
        return usage();
    const std::string mode = argv[1];
    // The manifest is read before the mode is checked, so even an unknown mode needs a readable
    // manifest.
    const zu::FileInfoList files = readManifest(argv[2]);
    // libcurl's global setup runs here, before the loop thread can start a transfer, and is undone
    // only after the loop is gone.
    curl_global_init(CURL_GLOBAL_ALL);

    auto loop = std::make_unique<winSignal::EventLoopObject>();
    Outcome outcome;
    std::unique_ptr<winSignal::Object> owned;  // created and destroyed on the loop thread
    // Timing starts before the task is created on the loop, so its setup counts toward the
    // reported seconds.
    const auto started = std::chrono::steady_clock::now();

    if (mode == "download") {
        std::vector<std::string> hosts(argv + 4, argv + argc);
        const std::wstring dest = zu::platform::utf8ToWide(argv[3]);
        // BlockingQueuedConnection makes main wait until the lambda has run on the loop thread, so
        // the locals it captures by reference are still alive.
        loop->InvokeMethod(
            [&] {
                zu::GameFileDownloadScheduler::Options options;
                // Only the variable's presence is tested: any value, even 0, lifts the cap.
                if (std::getenv("ZU_BENCH_NO_SPEED_CAP"))
                    options.transfer.maxReceiveSpeed = 0;
                auto scheduler = std::make_unique<zu::GameFileDownloadScheduler>(options);
                auto* s = scheduler.get();
                winSignal::Connect(
                    s, &zu::GameFileDownloadScheduler::progress, loop.get(),
                    [&](long long delta, long long, long long) { outcome.bytes += delta; },
                    winSignal::DirectConnection);
                winSignal::Connect(
                    s, &zu::GameFileDownloadScheduler::finished, loop.get(), [&] { outcome.end(true, ""); },
                    winSignal::DirectConnection);
                winSignal::Connect(
                    s, &zu::GameFileDownloadScheduler::error, loop.get(),
                    [&](int code, const std::string& text) {
                        outcome.end(false, std::to_string(code) + " " + text);
                    },
                    winSignal::DirectConnection);
                // Ownership moves to owned before the work starts, so the scheduler outlives this
                // lambda.
                owned = std::move(scheduler);
                s->downloadGameFiles(dest, hosts, files);
            },
            winSignal::BlockingQueuedConnection);
    } else if (mode == "copy" && argc == 5) {
        // The manifest's byte total is handed to start together with the files.
        long long total = 0;
        for (const zu::FileInfo& f : files)
            total += f.fileSize;
        const std::wstring src = zu::platform::utf8ToWide(argv[3]);
        const std::wstring dst = zu::platform::utf8ToWide(argv[4]);
        loop->InvokeMethod(
            [&] {
                auto task = std::make_unique<zu::ZuCopyFileTask>();
                auto* t = task.get();
                winSignal::Connect(
                    t, &zu::ZuCopyFileTask::fileCopied, loop.get(),
                    [&](const zu::FileInfo& f) { outcome.bytes += f.fileSize; }, winSignal::DirectConnection);
                // A failed copy carries no code of its own, so it is reported as "-5 copy failed",
                // in the same CODE TEXT form as download errors.
                winSignal::Connect(
                    t, &zu::ZuCopyFileTask::finished, loop.get(),
                    [&](bool ok) { outcome.end(ok, ok ? "" : "-5 copy failed"); },
                    winSignal::DirectConnection);
                owned = std::move(task);
                t->start(src, dst, files, total);
            },
            winSignal::BlockingQueuedConnection);
    } else {
        return usage();
    }

    {
        std::unique_lock<std::mutex> lock(outcome.mutex);
        outcome.done.wait(lock, [&] { return outcome.ended; });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The task is destroyed on the loop thread, where it was created, and this must happen before
    // the loop itself goes.
    loop->InvokeMethod([&] { owned.reset(); }, winSignal::BlockingQueuedConnection);
    loop.reset();
    curl_global_cleanup();

    std::lock_guard<std::mutex> lock(outcome.mutex);
    if (!outcome.ok) {
        std::printf("error %s\n", outcome.detail.c_str());
        return 1;
    }
    // bytes is the sum of progress deltas in download mode, and the sum of copied files' sizes in
    // copy mode.
    std::printf("ok %.3f %lld\n", seconds, outcome.bytes);
    return 0;
}
