// Stand-in game client. Environment:
//   ZU_FAKE_GAME_RECORD      file to which each run appends one JSON line:
//                            {"args": [...], "cwd": "...", "exe": "..."}
//   ZU_FAKE_GAME_EXIT_CODES  comma-separated exit codes; run n (counted by the lines already
//                            in the record file) ends with the n-th, the last one repeating.
//                            Default 0. 233001 asks the launcher for a restart.
//   ZU_FAKE_GAME_HOLD_FILE   when set, the run stays up until this file exists (at most 60 s),
//                            so a test can see it running.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int countLines(const std::string& path) {
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

int exitCodeForRun(int run) {
    std::vector<int> codes;
    std::stringstream list(environment("ZU_FAKE_GAME_EXIT_CODES"));
    for (std::string item; std::getline(list, item, ',');)
        codes.push_back(std::atoi(item.c_str()));
    if (codes.empty())
        return 0;
    return codes[static_cast<size_t>(run) < codes.size() ? run : codes.size() - 1];
}

void holdUntilReleased(const std::string& holdFile) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(holdFile) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string recordPath = environment("ZU_FAKE_GAME_RECORD");
    const int run = recordPath.empty() ? 0 : countLines(recordPath);

    if (!recordPath.empty()) {
        nlohmann::json record;
        record["args"] = std::vector<std::string>(argv + 1, argv + argc);
        std::error_code error;
        record["cwd"] = fs::current_path(error).string();
        record["exe"] = fs::read_symlink("/proc/self/exe", error).string();
        std::ofstream(recordPath, std::ios::app) << record.dump() << '\n';
    }

    const std::string holdFile = environment("ZU_FAKE_GAME_HOLD_FILE");
    if (!holdFile.empty())
        holdUntilReleased(holdFile);
    // The exit status carries only the low 8 bits here, as on every POSIX system.
    return exitCodeForRun(run);
}
