/*
 * Routes Qt messages to the default spdlog logger and, for info and above, to the crash reporter's
 * print hook when one is set. Each message becomes a single "[file:line] text" line, and a null
 * file becomes "Unknown".
 */
#include "launcher/app/qt_message_handler.h"

#include "launcher/app/crash_sight.h"

#include <spdlog/spdlog.h>

namespace zu {
namespace {

spdlog::level::level_enum logLevelFor(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return spdlog::level::debug;
        case QtInfoMsg:
            return spdlog::level::info;
        case QtWarningMsg:
            return spdlog::level::warn;
        case QtCriticalMsg:
        case QtFatalMsg:
            return spdlog::level::err;
    }
    // Values outside the enum fall through to info. For example, 42 is logged at info.
    return spdlog::level::info;
}

// 0: not passed on.
int crashSightLevelFor(QtMsgType type) {
    switch (type) {
        case QtInfoMsg:
            return 2;
        case QtWarningMsg:
            return 3;
        case QtCriticalMsg:
        case QtFatalMsg:
            return 5;
        case QtDebugMsg:
            break;
    }
    // Debug and unknown types return 0, so they stay local.
    return 0;
}

}  // namespace

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString file = context.file ? QString::fromUtf8(context.file) : QStringLiteral("Unknown");
    // One multi-argument arg(): a '%1' inside the message or file name stays as written.
    const std::string line =
        QStringLiteral("[%1:%2] %3").arg(file, QString::number(context.line), message).toStdString();
    // The check skips logging when no default logger is set.
    if (auto* logger = spdlog::default_logger_raw())
        logger->log(logLevelFor(type), "{}", line);

    if (const int level = crashSightLevelFor(type)) {
        // The hook is read on every call, so setCrashSightPrintLog(nullptr) stops forwarding at
        // once.
        if (const CrashSightPrintLog printLog = crashSightPrintLog())
            printLog(level, "ZuLauncher", line.c_str());
    }
}

}  // namespace zu
