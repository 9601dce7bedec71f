#pragma once
// Paths as the Qt-facing code under test takes them. Header-only; no I/O; any thread.
#include <QLatin1Char>
#include <QString>

#include <filesystem>

#include "zu/testing/sandbox.h"

namespace zu::testing {

// `path` as a QString (its bytes taken as UTF-8).
inline QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// The test's sandbox folder joined with `relative`.
inline QString sandboxPath(const char* relative) {
    return QString::fromStdString(sandboxDir()) + QLatin1Char('/') + QString::fromUtf8(relative);
}

}  // namespace zu::testing
