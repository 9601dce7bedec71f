#pragma once
// Finds a section of an ELF file (32- or 64-bit, either byte order) by name and reads its
// bytes. The file is untrusted: the section table and the name table are bounds-checked.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/image_source.h"

namespace zu::platform {

class ElfImage {
public:
    // Reads the ELF header. Nothing when `source` is not ELF. May do I/O; the source must
    // outlive the image; one thread at a time.
    static std::optional<ElfImage> open(const ImageSource& source);

    bool is64Bit() const { return m_is64; }
    enum class SectionError { None, NotFound, Damaged };
    // The contents of the first section called `name`, at most `maxBytes` of it. Sections
    // without file data count as not found. May do I/O; one thread at a time.
    std::optional<std::vector<std::uint8_t>> readSection(const std::string& name, std::size_t maxBytes,
                                                         SectionError* error = nullptr) const;

private:
    explicit ElfImage(const ImageSource& source) : m_source(&source) {}
    const ImageSource* m_source;
    bool m_is64 = false;
    bool m_bigEndian = false;
};

}  // namespace zu::platform
