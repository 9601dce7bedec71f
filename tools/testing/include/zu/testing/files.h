#pragma once
// Whole-file helpers of the tests: fixtures written in one call and results read back in one.
// Header-only; blocking file I/O; any thread.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zu::testing {

// Writes `bytes` to `path` (replacing it), making the missing parent folders. Blocking I/O.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the bytes of `path`, "" when it cannot be read. Blocking I/O.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zu::testing
