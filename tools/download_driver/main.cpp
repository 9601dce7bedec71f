// zu_download_driver URL PATH [--size BYTES] [--progress-ms MS]
//
// Downloads URL into PATH with zu::Downloader (resuming from PATH.dwn) and prints one JSON
// line per event on standard output:
//   {"event":"progress","downloaded":N,"total":N,"speed":N}   at most every --progress-ms (100;
//                                                             0: none, progress is not listened to)
//   {"event":"finished"} | {"event":"canceled"} | {"event":"error","code":C,"message":"..."}
// Exit status: 0 finished, 1 error, 2 canceled, 64 bad usage. Log lines go to standard error.
// ZU_DOWNLOAD_DRIVER_UNCAPPED=1 lifts the transfer's speed cap (benchmarks of the engine's own
// cost); nothing else reads it.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "launcher/foundation/winsignal/winsignal.h"
#include "launcher/update/transfer/downloader.h"
#include "platform/text.h"

namespace {

// Exit status for bad usage, the sysexits usage value, kept apart from the 0, 1 and 2 of a
// download's outcome.
constexpr int kUsage = 64;

void printLine(const nlohmann::json& line) {
    // dump(-1) keeps each event on one line, and the replace handler writes invalid UTF-8 in a
    // server's message as U+FFFD instead of throwing.
    std::fputs((line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str(), stdout);
    // Flushing after every line lets a reader on a pipe see each event as it happens rather than
    // when the buffer fills.
    std::fflush(stdout);
}

int usage(const char* why) {
    std::fprintf(
        stderr,
        "zu_download_driver: %s\nusage: zu_download_driver URL PATH [--size BYTES] [--progress-ms MS]\n",
        why);
    return kUsage;
}

bool parseNumber(const char* text, long long& value) {
    char* end = nullptr;
    // errno is cleared first because strtoll sets it only on failure, so a stale value would
    // reject a good number.
    errno = 0;
    value = std::strtoll(text, &end, 10);
    // Accepts only a whole non-negative decimal: "12x", "" and "-1" are refused, while leading
    // spaces and a '+' pass through strtoll.
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage("URL and PATH are required");
    const std::string url = argv[1];
    const std::string path = argv[2];
    long long size = 0;
    long long progressMs = 100;
    // Options are read in pairs from argv[3]; a repeated option keeps its last value.
    for (int i = 3; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage("an option lacks its value");
        // Any option other than the two named ones is refused with the usage status.
        long long* target = option == "--size" ? &size : option == "--progress-ms" ? &progressMs : nullptr;
        if (!target)
            return usage("unknown option");
        if (!parseNumber(argv[i + 1], *target))
            return usage("not a number");
    }

    // Logs go to standard error so that standard output carries nothing but the JSON lines.
    spdlog::set_default_logger(spdlog::stderr_logger_mt("download"));
    // curl's global state is set up before any Downloader exists and is torn down only after the
    // block below has destroyed it.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    auto loop = winSignal::EventLoop::CreateForCurrentThread();
    winSignal::Object receiver;  // lives on this thread, whose loop runs the handlers
    // Set by end() to the exit status of the outcome that stopped the loop.
    int status = 1;
    {
        // The downloader lives in this inner scope so it is destroyed before curl_global_cleanup
        // runs.
        auto downloader = std::make_unique<zu::Downloader>(url, zu::platform::utf8ToWide(path));
        downloader->setFileSize(size);
        const char* uncapped = std::getenv("ZU_DOWNLOAD_DRIVER_UNCAPPED");
        if (uncapped && std::string(uncapped) == "1") {
            zu::HttpClient::Options options;
            // A receive speed of 0 lifts the cap; every other transfer option keeps its default.
            options.maxReceiveSpeed = 0;
            downloader->setTransferOptions(options);
        }

        using Clock = std::chrono::steady_clock;
        // The clock's epoch lies far in the past, so the first progress event prints at once.
        auto lastPrint = Clock::time_point{};
        // Latest downloaded, total and speed; -1 in the first slot means no progress event has
        // come yet, so nothing is printed.
        long long last[3] = {-1, -1, -1};
        auto printProgress = [&](bool force) {
            if (last[0] < 0)
                return;
            const auto now = Clock::now();
            // With --progress-ms 100 and events 30 ms apart, lines print at 0 and 120 ms, about
            // every fourth event; skipped values stay in last.
            if (!force && now - lastPrint < std::chrono::milliseconds(progressMs))
                return;
            lastPrint = now;
            printLine(
                {{"event", "progress"}, {"downloaded", last[0]}, {"total", last[1]}, {"speed", last[2]}});
        };
        auto end = [&](int code, nlohmann::json line) {
            // Forced so the latest progress is printed before the outcome even when it came within
            // the interval; this may repeat a line already printed.
            printProgress(true);
            printLine(line);
            status = code;
            // Quit makes Exec below return, ending the inner scope.
            loop->Quit();
        };
        using winSignal::AutoConnection;
        // With --progress-ms 0 no handler is connected, so last stays -1 and end() prints no
        // progress line.
        if (progressMs > 0) {
            winSignal::Connect(
                downloader.get(), &zu::Downloader::progress, &receiver,
                [&](long long done, long long total, long long speed) {
                    last[0] = done;
                    last[1] = total;
                    last[2] = speed;
                    printProgress(false);
                },
                AutoConnection);
        }
        winSignal::Connect(
            downloader.get(), &zu::Downloader::finished, &receiver,
            [&] {
                end(0, {{"event", "finished"}});
            },
            AutoConnection);
        winSignal::Connect(
            downloader.get(), &zu::Downloader::canceled, &receiver,
            [&] {
                end(2, {{"event", "canceled"}});
            },
            AutoConnection);
        winSignal::Connect(
            downloader.get(), &zu::Downloader::error, &receiver,
            [&](int code, const std::string& message) {
                end(1, {{"event", "error"}, {"code", code}, {"message", message}});
            },
            AutoConnection);
        // Every handler is connected before start, so events emitted from the start onward are
        // delivered.
        downloader->start();
        // Runs the handlers on this thread until end() quits the loop.
        loop->Exec();
    }
    curl_global_cleanup();
    return status;
}
