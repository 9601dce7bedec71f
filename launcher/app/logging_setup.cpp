#include "launcher/app/logging_setup.h"

#include "launcher/app/qt_message_handler.h"

#include <QCoreApplication>
#include <QDir>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>

namespace zu {

void setupLogging(const QString& folder) {
    QDir().mkpath(folder);

    auto distributor = std::make_shared<spdlog::sinks::dist_sink_mt>();
    distributor->add_sink(
        std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));
    try {
        const std::string file = QDir(folder).filePath(QStringLiteral("launcher.log")).toStdString();
        distributor->add_sink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, kLogFileMaxBytes,
                                                                                     kLogFilesKept, false));
    } catch (const spdlog::spdlog_ex&) {
        std::fputs("No Permission To Write Logs To Failed!!\n", stdout);
        std::fflush(stdout);
    }

    auto logger = std::make_shared<spdlog::logger>(std::string(), distributor);
    spdlog::set_default_logger(logger);
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    qInstallMessageHandler(qtMessageHandler);
}

void setupLogging() {
    setupLogging(QCoreApplication::applicationDirPath() + QStringLiteral("/logs"));
}

}  // namespace zu
