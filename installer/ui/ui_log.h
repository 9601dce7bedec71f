#pragma once
// Log lines of the window toolkit, each naming the qualified function it comes from, into the
// plug-in's log (the default logger).
#include <spdlog/spdlog.h>

#define UI_LOG(level, function, ...) \
    spdlog::default_logger_raw()->log(spdlog::source_loc{__FILE__, __LINE__, function}, level, __VA_ARGS__)
