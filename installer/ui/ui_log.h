#pragma once
// Log lines of the window toolkit, each naming the qualified function it comes from. They go to
// the default logger unless the host program routes them into its own log (SetLogSink).
#include <spdlog/spdlog.h>

#include <string>

namespace ui {

using LogSink = void (*)(spdlog::level::level_enum level, const char* function, const std::string& text);

// Routes the toolkit's lines to sink (null: the default logger). Call before windows exist.
void SetLogSink(LogSink sink);

// Writes one line. Any thread.
void Log(spdlog::level::level_enum level, const char* function, const std::string& text);

}  // namespace ui

#define UI_LOG(level, function, ...) ::ui::Log(level, function, fmt::format(__VA_ARGS__))
