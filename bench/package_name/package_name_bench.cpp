// package_name_bench [--quick]: FindJsonStringValue on data built to make a candidate-by-candidate
// scan walk or parse the whole data again for every candidate (128 MiB each; --quick: 16 MiB),
// against the floor of one plain search for every occurrence of the key in the same bytes, and
// one JSON parse (nlohmann accept) of the largest object, which the exact answer needs at least
// once where a candidate's object closes. Prints wall times and the ratio to the search.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
    const std::string level = "{\"packageName\":\"a\",\"packageName\":1,\"z\":";
    const std::string nested = repeat(level, bytes / 41 * 40);
    const std::string nestedObject = nested + "{}" + std::string(nested.size() / level.size(), '}');
    const std::string duplicates = "{" + repeat(keys, bytes - 64) + "\"packageName\":1}";
    const struct {
        const char* name;
        std::string data;
        std::size_t object;  // bytes from the start that are one JSON object, 0 for none
    } cases[] = {
        {"keys without braces", repeat(keys, bytes), 0},
        {"an open brace before every key", repeat("{" + keys, bytes), 0},
        {"one object of duplicate keys", duplicates, duplicates.size()},
        {"duplicates, then the answer", duplicates + " {\"packageName\":\"found\"}", duplicates.size()},
        {"nested objects of duplicates", nestedObject, nestedObject.size()},
    };
    std::printf("%-31s %4s %8s %8s %6s %8s  %s\n", "case", "MiB", "scan s", "search s", "ratio", "parse s",
                "result");
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.data.data());
        Clock::time_point start = Clock::now();
        const auto value = zu::util::FindJsonStringValue(data, c.data.size(), "packageName");
        const double scan = secondsSince(start);
        start = Clock::now();
        const std::size_t found = countKeys(c.data);
        const double search = secondsSince(start);
        std::string parse = "-";
        if (c.object > 0) {
            start = Clock::now();
            const bool valid = nlohmann::json::accept(c.data.begin(), c.data.begin() + c.object);
            parse = std::to_string(secondsSince(start)).substr(0, 5) + (valid ? "" : " (invalid)");
        }
        std::printf("%-31s %4zu %8.3f %8.3f %6.1f %8s  %s (%zu keys)\n", c.name, c.data.size() >> 20, scan,
                    search, scan / search, parse.c_str(), value ? value->c_str() : "-", found);
    }
    return 0;
}
