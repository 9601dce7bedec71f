#pragma once
// A zip archive read from bytes held in memory (the skin), with an optional password.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;

namespace ui {

class ZipArchive {
public:
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens the archive over its own copy of bytes; false when they are not a zip archive.
    // An empty password reads unencrypted entries only. No I/O; one thread at a time.
    bool Open(std::vector<std::uint8_t> bytes, const std::string& password);

    // Returns the bytes of the entry at path ("themes/default/global.xml"; "\" counts as "/"),
    // or nothing when it is missing or cannot be read. No I/O; one thread at a time.
    std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path) const;

    bool IsOpen() const { return m_zip != nullptr; }

private:
    std::vector<std::uint8_t> m_bytes;
    zip* m_zip = nullptr;
};

}  // namespace ui
