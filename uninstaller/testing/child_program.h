#pragma once
// Start options of a child program for the uninstaller's tests. Header-only; no I/O.
#include "platform/process.h"

#include <string>
#include <vector>

namespace zu::testing {

inline platform::StartOptions childProgram(const std::string& path, std::vector<std::string> arguments = {},
                                           const std::string& directory = {}) {
    platform::StartOptions options;
    options.program = path;
    options.arguments = std::move(arguments);
    options.workingDirectory = directory;
    return options;
}

}  // namespace zu::testing
