// zu_update_driver --manifest FILE --hosts URL[,URL...] --app-dir DIR [--type TEXT]
//                  [--pause-after-bytes N]
//
// Runs one game download (or, with --type, an update of that type) through zu::ZuUpdater, with
// the product's transfer limits, and prints one JSON line per signal on standard output:
//   {"event":"progress","progress":P,"completedBytes":N,"totalBytes":N,"speed":N,"status":S}
//   {"event":"finished"} | {"event":"failure","code":C,"msg":"..."}
// With --pause-after-bytes the run is paused at the first report with at least N bytes done;
// the pause report is the last line. FILE holds the "fileList" array of a project manifest,
// alone or inside its object. Exit status: 0 finished, 1 failure, 3 paused, 64 bad usage.
// Log lines go to standard error.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <curl/curl.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "launcher/update/updater/zu_updater.h"
#include "tools/update_driver/update_driver_args.h"

namespace {

constexpr int kFinished = 0;
constexpr int kFailed = 1;
constexpr int kPaused = 3;
constexpr int kUsage = 64;

void printLine(const nlohmann::ordered_json& line) {
    std::fputs((line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n").c_str(),
               stdout);
    std::fflush(stdout);
}

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "zu_update_driver: %s\nusage: zu_update_driver --manifest FILE --hosts URL[,URL...] "
                 "--app-dir DIR [--type TEXT] [--pause-after-bytes N]\n",
                 why.c_str());
    return kUsage;
}

// Returns the manifest's file list, or nothing when the file is not one.
std::optional<QVariantList> readFileList(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (document.isArray())
        return document.array().toVariantList();
    if (document.isObject() && document.object().value("fileList").isArray()) {
        return document.object().value("fileList").toArray().toVariantList();
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string error;
    const std::optional<zu::UpdateDriverArgs> args =
        zu::parseUpdateDriverArgs(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!args)
        return usage(error);
    const std::optional<QVariantList> fileList = readFileList(args->manifest);
    if (!fileList)
        return usage("cannot read a file list from " + args->manifest);
    QVariantList hosts;
    for (const std::string& host : args->hosts)
        hosts.push_back(QString::fromStdString(host));

    spdlog::set_default_logger(spdlog::stderr_logger_mt("update"));
    curl_global_init(CURL_GLOBAL_DEFAULT);

    zu::ZuUpdateWorker::Options options;
    options.appDir = QString::fromStdString(args->appDir);
    auto updater = std::make_unique<zu::ZuUpdater>(options);
    const auto workerToken = updater->workerLifeToken();
    bool pausing = false;
    QObject::connect(
        updater.get(), &zu::ZuUpdater::progressChanged, &app,
        [&](int progress, qlonglong done, qlonglong total, qlonglong speed, int status) {
            printLine({{"event", "progress"},
                       {"progress", progress},
                       {"completedBytes", done},
                       {"totalBytes", total},
                       {"speed", speed},
                       {"status", status}});
            if (pausing || !args->pauseAfterBytes || status != 1 || done < *args->pauseAfterBytes)
                return;
            pausing = true;
            emit updater->pause();
            emit updater->resume();  // returns once the pause has run and reported
            // Queued behind the pause report, which has been posted already.
            QTimer::singleShot(0, &app, [] { QCoreApplication::exit(kPaused); });
        });
    QObject::connect(updater.get(), &zu::ZuUpdater::finished, &app, [] {
        printLine({{"event", "finished"}});
        QCoreApplication::exit(kFinished);
    });
    QObject::connect(updater.get(), &zu::ZuUpdater::failure, &app, [](int code, QString msg) {
        printLine({{"event", "failure"}, {"code", code}, {"msg", msg.toStdString()}});
        QCoreApplication::exit(kFailed);
    });

    if (args->type) {
        emit updater->updatePkgList(QString::fromStdString(*args->type), hosts, *fileList);
    } else {
        emit updater->downloadGame(hosts, *fileList);
    }
    const int status = QCoreApplication::exec();

    // The worker cancels what still runs as it goes; wait for it before the process ends.
    updater.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!workerToken.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}
