// package_name_bench [--quick] [case]: ReadPackageNameFromPE on files built to be the scan's worst cases
// (128 MiB each, the most it reads; --quick: 16 MiB), side by side with one plain read of the same
// file and a search for the key in it. Each run is a child process of its own, so its peak memory
// is its own: the figure shown is the scan's peak beyond the plain read's, which holds the file's
// bytes too. Prints the best wall and CPU times of five runs and their ratios; with a case, only
// the cases whose names hold it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/core/file_util.h"
#include "installer/core/util.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Run {
    double seconds = 0;  // wall
    double cpu = 0;      // user and system
    long peakKiB = 0;
};

// Runs body in a child process; its wall time and its peak resident memory.
Run inChild(const std::function<void()>& body) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("(a run ended with status %d) ", status);
    const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            cpu(usage.ru_utime) + cpu(usage.ru_stime), usage.ru_maxrss};
}

Run best(const std::function<void()>& body) {
    Run result{1e9, 1e9, 0};
    for (int k = 0; k < 5; ++k) {
        const Run run = inChild(body);
        result.seconds = std::min(result.seconds, run.seconds);
        result.cpu = std::min(result.cpu, run.cpu);
        result.peakKiB = std::max(result.peakKiB, run.peakKiB);
    }
    return result;
}

std::string repeat(const std::string& piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() + piece.size() <= bytes)
        out += piece;
    return out;
}

// The least any scan does: read the file whole and look for the key once.
void plainReadAndSearch(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string_view text(bytes.data(), bytes.size());
    volatile std::size_t at = text.find("\"packageName\"");
    (void)at;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const char* only = argc > 1 + quick ? argv[1 + quick] : "";
    const std::size_t bytes = (quick ? 16u : 128u) << 20;
    const std::string keys = "\"packageName\":\"x\",";
    const std::string level = "{\"packageName\":\"a\",\"packageName\":1,\"z\":";
    const std::string nested = repeat(level, (bytes - 64) / (level.size() + 1) * level.size());
    const std::string half(bytes / 2 - 64, '[');
    const struct {
        const char* name;
        std::function<std::string()> make;
    } cases[] = {
        {"one string value", [&] { return "MZ{\"packageName\":\"" + std::string(bytes - 64, 'v') + "\"}"; }},
        {"open braces", [&] { return std::string(bytes, '{'); }},
        {"brackets nested in an object",
         [&] { return "{\"packageName\":\"b\",\"a\":" + half + std::string(half.size(), ']') + "}"; }},
        {"brackets alone", [&] { return std::string(bytes, '['); }},
        {"zeros", [&] { return std::string(bytes, '\0'); }},
        {"keys without braces", [&] { return repeat(keys, bytes); }},
        {"an open brace before every key", [&] { return repeat("{" + keys, bytes); }},
        {"one object of duplicate keys",
         [&] { return "{" + repeat(keys, bytes - 64) + "\"packageName\":1}"; }},
        {"nested objects of duplicates",
         [&] { return nested + "{}" + std::string(nested.size() / level.size(), '}'); }},
        {"digits of one number",
         [&] { return "{\"packageName\":\"n\",\"a\":0." + std::string(bytes - 64, '7') + "}"; }},
        {"escapes in one string",
         [&] { return "{\"packageName\":\"" + repeat("\\u00e9\\n", bytes - 64) + "\"}"; }},
    };
    const fs::path file = fs::temp_directory_path() / ("package_name_bench_" + std::to_string(::getpid()));
    std::printf("%-31s %4s %7s %7s %6s %7s %7s %6s %9s  %s\n", "case", "MiB", "scan s", "plain s", "ratio",
                "scan cpu", "plain", "ratio", "extra MiB", "result");
    for (const auto& c : cases) {
        if (!std::strstr(c.name, only))
            continue;
        {
            const std::string data = c.make();
            std::ofstream(file, std::ios::binary)
                .write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        std::string result;
        const Run scan = best([&] {
            volatile bool found =
                zu::util::ReadPackageNameFromPE(zu::util::Utf8ToWide(file.string())).has_value();
            (void)found;
        });
        {
            const auto value = zu::util::ReadPackageNameFromPE(zu::util::Utf8ToWide(file.string()));
            result = !value ? "-" : std::to_string(value->size()) + " bytes from " + value->substr(0, 1);
        }
        const Run plain = best([&] { plainReadAndSearch(file.string()); });
        std::printf("%-31s %4ju %7.3f %7.3f %6.2f %7.3f %7.3f %6.2f %9.1f  %s\n", c.name,
                    static_cast<std::uintmax_t>(fs::file_size(file) >> 20), scan.seconds, plain.seconds,
                    scan.seconds / plain.seconds, scan.cpu, plain.cpu, scan.cpu / plain.cpu,
                    static_cast<double>(scan.peakKiB - plain.peakKiB) / 1024.0, result.c_str());
        std::fflush(stdout);
    }
    fs::remove(file);
    return 0;
}
