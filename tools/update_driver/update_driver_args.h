#pragma once
// The command line of zu_update_driver.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zu {

struct UpdateDriverArgs {
    std::string manifest;                    // file holding the "fileList" array (or an object with it)
    std::vector<std::string> hosts;          // file hosts, in order
    std::string appDir;                      // launcher folder; its siblings "temp" and "Client" are used
    std::optional<std::string> type;         // set: an update of this type; unset: a first download
    std::optional<int64_t> pauseAfterBytes;  // pause once this many bytes are done
};

// Returns the arguments after the program name, or nothing with `error` set. --manifest,
// --hosts and --app-dir are required; --hosts splits at commas and keeps no empty URL.
// Pure; any thread.
std::optional<UpdateDriverArgs> parseUpdateDriverArgs(const std::vector<std::string>& args,
                                                      std::string* error);

}  // namespace zu
