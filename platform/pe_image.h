#pragma once
// Reads the headers of a PE32 or PE32+ executable and the pieces the installer needs: the
// data directories (the certificate table among them) and the raw bytes of a resource. The
// file is untrusted: every offset is checked against the image and every walk is bounded.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/image_source.h"

namespace zu::platform {

// One data-directory entry: an RVA (a file offset for the certificate table) and a size.
struct DataDirectory {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

struct PeSection {
    char name[9] = {};  // NUL-terminated copy of the 8-byte name
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
};

class PeImage {
public:
    static constexpr std::uint16_t kMagicPe32 = 0x10B;
    static constexpr std::uint16_t kMagicPe32Plus = 0x20B;
    static constexpr std::size_t kDirectoryResource = 2;
    static constexpr std::size_t kDirectoryCertificate = 4;
    static constexpr std::uint32_t kResourceTypeVersion = 16;

    // Reads the headers. Nothing when `source` is not a sound PE image. May do I/O; the source
    // must outlive the image; one thread at a time.
    static std::optional<PeImage> open(const ImageSource& source);

    bool is64Bit() const { return m_magic == kMagicPe32Plus; }
    std::uint16_t machine() const { return m_machine; }
    // The file offset of the "PE\0\0" signature (the DOS header's e_lfanew).
    std::uint32_t headerOffset() const { return m_headerOffset; }
    const std::vector<PeSection>& sections() const { return m_sections; }
    // The entry `index`; nothing past the count the optional header declares.
    std::optional<DataDirectory> dataDirectory(std::size_t index) const;
    // The certificate table (file offset and size); size 0 when the file is not signed.
    DataDirectory certificateTable() const;
    // The file offset of `length` bytes at `rva`, when they lie wholly in one section's file data.
    std::optional<std::uint64_t> fileOffsetOf(std::uint32_t rva, std::uint32_t length) const;

    enum class ResourceError { None, NoResources, TypeNotFound, NameNotFound, Damaged };
    // The bytes of the resource of `type`, name `preferredName` when present (else the first
    // name), first language. Reads at most `maxBytes`. May do I/O; one thread at a time.
    std::optional<std::vector<std::uint8_t>> readResource(std::uint32_t type, std::uint32_t preferredName,
                                                          std::size_t maxBytes,
                                                          ResourceError* error = nullptr) const;

private:
    explicit PeImage(const ImageSource& source) : m_source(&source) {}
    const ImageSource* m_source;
    std::uint16_t m_machine = 0;
    std::uint16_t m_magic = 0;
    std::uint32_t m_headerOffset = 0;
    std::vector<DataDirectory> m_directories;
    std::vector<PeSection> m_sections;
};

}  // namespace zu::platform
