// package_name_bench [--quick]: FindJsonStringValue on data built to make a candidate-by-candidate
// scan walk the whole data each time (128 MiB each; --quick: 16 MiB), against the floor of one
// plain search for every occurrence of the key in the same bytes. Prints wall time and the ratio.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "installer/core/file_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string repeat(const std::string& piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() + piece.size() <= bytes)
        out += piece;
    return out;
}

// One pass that finds every "packageName" and does nothing else: the least a scan can cost.
std::size_t countKeys(const std::string& data) {
    const std::string_view text(data);
    std::size_t count = 0;
    for (std::size_t at = text.find("\"packageName\""); at != std::string_view::npos;
         at = text.find("\"packageName\"", at + 1))
        ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::size_t bytes = (quick ? 16u : 128u) << 20;
    const std::string keys = "\"packageName\":\"x\",";
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"keys without braces", repeat(keys, bytes)},
        {"an open brace before every key", repeat("{" + keys, bytes)},
        {"one object of duplicate keys", "{" + repeat(keys, bytes - 32) + "\"packageName\":1}"},
        {"duplicates, then the answer",
         "{" + repeat(keys, bytes - 64) + "\"packageName\":1} {\"packageName\":\"found\"}"},
    };
    std::printf("%-34s %10s %10s %8s %s\n", "case (MiB)", "scan s", "floor s", "ratio", "result");
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.data.data());
        Clock::time_point start = Clock::now();
        const auto value = zu::util::FindJsonStringValue(data, c.data.size(), "packageName");
        const double scan = secondsSince(start);
        start = Clock::now();
        const std::size_t found = countKeys(c.data);
        const double floor = secondsSince(start);
        std::printf("%-28s %5zu %10.3f %10.3f %8.1f %s (%zu keys)\n", c.name, c.data.size() >> 20, scan,
                    floor, scan / floor, value ? value->c_str() : "-", found);
    }
    return 0;
}
