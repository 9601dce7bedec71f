/*
 * Sends toolkit log lines to the installed sink, or else to spdlog's default logger with the
 * caller's function name attached.
 */
#include "installer/ui/ui_log.h"

#include <atomic>

namespace ui {
namespace {

std::atomic<LogSink> g_sink{nullptr};

}  // namespace

void SetLogSink(LogSink sink) {
    g_sink = sink;
}

void Log(spdlog::level::level_enum level, const char* function, const std::string& text) {
    if (LogSink sink = g_sink.load()) {
        sink(level, function, text);
        return;
    }
    spdlog::default_logger_raw()->log(spdlog::source_loc{__FILE__, __LINE__, function}, level, text);
}

}  // namespace ui
