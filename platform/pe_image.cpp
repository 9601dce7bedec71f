/*
 * Parses the headers of a PE image through an ImageSource: checks the MZ and PE signatures, then
 * keeps the machine, the optional-header magic, the data directories and the section table. Every
 * read goes through the source's optional readers, so a file cut short anywhere makes open return
 * nothing rather than a partial image. fileOffsetOf maps an RVA to a file offset through the kept
 * sections. readResource uses it to walk the three levels of the resource tree (type, name,
 * language) down to one data entry and read its bytes.
 */
#include "platform/pe_image.h"

#include <cstring>

namespace zu::platform {

namespace {

// Offset of e_lfanew in the DOS header, which holds the file offset of the PE signature.
constexpr std::uint64_t kLfanewOffset = 0x3C;
// COFF file header after the signature: machine at 0, section count at 2, optional-header size at
// 16.
constexpr std::uint64_t kFileHeaderSize = 20;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint32_t kMaxSections = 96;     // the loader's own limit
constexpr std::uint32_t kMaxDirectories = 16;  // entries past 16 have no meaning
// A resource directory header; its named and id entry counts are the 16-bit words at 12 and 14,
// and its entries follow it.
constexpr std::uint32_t kResourceDirectorySize = 16;
constexpr std::uint32_t kResourceEntrySize = 8;
// In an entry's name the high bit marks a string name rather than an id; in its target it marks a
// subdirectory rather than a data entry.
constexpr std::uint32_t kHighBit = 0x80000000u;

// One resource directory entry as two raw little-endian words, flags left in.
struct ResourceEntry {
    std::uint32_t name = 0;
    std::uint32_t target = 0;
};

}  // namespace

std::optional<PeImage> PeImage::open(const ImageSource& source) {
    auto mz = source.readU16(0);
    if (!mz || *mz != 0x5A4D)
        return std::nullopt;  // "MZ"
    auto lfanew = source.readU32(kLfanewOffset);
    if (!lfanew)
        return std::nullopt;
    // Widened to 64 bits so the header offsets added below cannot wrap.
    const std::uint64_t pe = *lfanew;
    auto signature = source.readU32(pe);
    if (!signature || *signature != 0x00004550)
        return std::nullopt;  // "PE\0\0"

    PeImage image(source);
    image.m_headerOffset = *lfanew;
    const std::uint64_t fileHeader = pe + 4;
    auto machine = source.readU16(fileHeader);
    auto sectionCount = source.readU16(fileHeader + 2);
    auto optionalSize = source.readU16(fileHeader + 16);
    // Capping the count at 96 bounds the section loop and the reads it makes.
    if (!machine || !sectionCount || !optionalSize || *sectionCount > kMaxSections)
        return std::nullopt;
    image.m_machine = *machine;

    const std::uint64_t optional = fileHeader + kFileHeaderSize;
    auto magic = source.readU16(optional);
    if (!magic || (*magic != kMagicPe32 && *magic != kMagicPe32Plus))
        return std::nullopt;
    image.m_magic = *magic;
    // The directory count lies 92 bytes into a PE32 optional header and 108 into a PE32+ one,
    // whose wider fields push it 16 bytes further.
    const std::uint64_t countField = optional + (*magic == kMagicPe32Plus ? 108 : 92);
    const std::uint64_t firstDirectory = countField + 4;
    auto directoryCount = source.readU32(countField);
    if (!directoryCount)
        return std::nullopt;
    // Directories live inside the optional header; entries it has no room for do not exist.
    const std::uint64_t optionalEnd = optional + *optionalSize;
    // Worked case: a PE32 header of 224 bytes puts the first directory 96 bytes in, and 16 entries
    // of 8 bytes end at exactly 224, so all 16 stay. With optionalSize 200 the loop drops the
    // count to 13.
    std::uint32_t count = *directoryCount < kMaxDirectories ? *directoryCount : kMaxDirectories;
    while (count > 0 && firstDirectory + 8ull * count > optionalEnd)
        --count;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto address = source.readU32(firstDirectory + 8ull * i);
        auto size = source.readU32(firstDirectory + 8ull * i + 4);
        if (!address || !size)
            return std::nullopt;
        image.m_directories.push_back({*address, *size});
    }

    for (std::uint32_t i = 0; i < *sectionCount; ++i) {
        // The section table starts where the declared optional-header size ends, not after the
        // directories read.
        auto header = source.readBytes(optionalEnd + kSectionHeaderSize * i, kSectionHeaderSize);
        if (!header)
            return std::nullopt;
        PeSection section;
        // The name array has nine zeroed chars, so the 8 copied bytes stay NUL-terminated.
        std::memcpy(section.name, header->data(), 8);
        auto field = [&](std::size_t at) {
            // Little-endian decode; the top byte is widened to 32 bits before the 24-bit shift, so
            // a byte of 0x80 or more does not shift into the sign of an int.
            return static_cast<std::uint32_t>((*header)[at] | ((*header)[at + 1] << 8) |
                                              ((*header)[at + 2] << 16) |
                                              (static_cast<std::uint32_t>((*header)[at + 3]) << 24));
        };
        // Section header fields: virtual size at 8, virtual address at 12, raw size at 16, raw
        // offset at 20.
        section.virtualSize = field(8);
        section.virtualAddress = field(12);
        section.rawSize = field(16);
        section.rawOffset = field(20);
        image.m_sections.push_back(section);
    }
    return image;
}

std::optional<DataDirectory> PeImage::dataDirectory(std::size_t index) const {
    if (index >= m_directories.size())
        return std::nullopt;
    return m_directories[index];
}

DataDirectory PeImage::certificateTable() const {
    // An image with fewer directories than the certificate index reads as size 0, the unsigned
    // case.
    return dataDirectory(kDirectoryCertificate).value_or(DataDirectory{});
}

// The first section whose file data holds the whole range wins; rawSize, not virtualSize, bounds
// it, so bytes present only in memory have no offset. Example: rva 0x2010, length 0x10, section at
// 0x2000 with rawSize 0x200 and rawOffset 0x600 gives 0x610.
std::optional<std::uint64_t> PeImage::fileOffsetOf(std::uint32_t rva, std::uint32_t length) const {
    for (const PeSection& section : m_sections) {
        if (rva < section.virtualAddress)
            continue;
        const std::uint64_t into = rva - section.virtualAddress;
        if (into + length > section.rawSize)
            continue;
        const std::uint64_t offset = std::uint64_t{section.rawOffset} + into;
        // Once a section matches, a range past the end of the file fails outright; the subtraction
        // form keeps the check from overflowing.
        if (offset > m_source->size() || length > m_source->size() - offset)
            return std::nullopt;
        return offset;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> PeImage::readResource(std::uint32_t type,
                                                               std::uint32_t preferredName,
                                                               std::size_t maxBytes,
                                                               ResourceError* error) const {
    // Damaged is the default, so every early return on malformed data reports it. The specific
    // errors are set just before their returns, and None only on success. A null error pointer
    // writes to a local instead.
    ResourceError ignored;
    ResourceError& why = error ? *error : ignored;
    why = ResourceError::Damaged;
    const auto directory = dataDirectory(kDirectoryResource);
    if (!directory || directory->address == 0 || directory->size == 0) {
        why = ResourceError::NoResources;
        return std::nullopt;
    }
    // Every offset inside the tree is relative to the directory and must stay inside it.
    std::uint32_t treeSize = directory->size;
    // The whole tree must map into the file, since all offsets below are relative to its start.
    std::optional<std::uint64_t> treeBase = fileOffsetOf(directory->address, treeSize);
    if (!treeBase)
        return std::nullopt;

    // Lists the entries of the directory at `offset`; named entries come first, then ids.
    auto entriesAt = [&](std::uint32_t offset) -> std::optional<std::vector<ResourceEntry>> {
        // The directory header must fit in the tree before its counts are read.
        if (offset > treeSize || treeSize - offset < kResourceDirectorySize)
            return std::nullopt;
        auto named = m_source->readU16(*treeBase + offset + 12);
        auto ids = m_source->readU16(*treeBase + offset + 14);
        if (!named || !ids)
            return std::nullopt;
        const std::uint64_t total = std::uint64_t{*named} + *ids;
        // The two 16-bit counts together are at most 131070, so the product fits easily in 64
        // bits; the entries must fit after the header.
        if (total * kResourceEntrySize > treeSize - offset - kResourceDirectorySize)
            return std::nullopt;
        auto raw =
            m_source->readBytes(*treeBase + offset + kResourceDirectorySize, total * kResourceEntrySize);
        if (!raw)
            return std::nullopt;
        std::vector<ResourceEntry> entries(total);
        for (std::size_t i = 0; i < total; ++i) {
            const std::uint8_t* at = raw->data() + i * kResourceEntrySize;
            entries[i].name =
                at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
            entries[i].target =
                at[4] | (at[5] << 8) | (at[6] << 16) | (static_cast<std::uint32_t>(at[7]) << 24);
        }
        return entries;
    };
    auto isId = [](const ResourceEntry& entry, std::uint32_t id) {
        // Named entries carry the high bit, so they never match an id.
        return (entry.name & kHighBit) == 0 && entry.name == id;
    };
    auto subdirectory = [](const ResourceEntry& entry) -> std::optional<std::uint32_t> {
        if ((entry.target & kHighBit) == 0)
            return std::nullopt;
        // Clearing the flag leaves an offset relative to the tree start.
        return entry.target & ~kHighBit;
    };

    // Level 1: the type.
    auto types = entriesAt(0);
    if (!types)
        return std::nullopt;
    std::optional<std::uint32_t> namesOffset;
    for (const ResourceEntry& entry : *types) {
        if (isId(entry, type)) {
            // A matching type that points straight at data ends as Damaged.
            namesOffset = subdirectory(entry);
            if (!namesOffset)
                return std::nullopt;
            break;
        }
    }
    if (!namesOffset) {
        why = ResourceError::TypeNotFound;
        return std::nullopt;
    }
    // Level 2: the name, the preferred id when present.
    auto names = entriesAt(*namesOffset);
    if (!names)
        return std::nullopt;
    if (names->empty()) {
        why = ResourceError::NameNotFound;
        return std::nullopt;
    }
    // Without the preferred id the first entry is used, which is a named one whenever any exist.
    const ResourceEntry* chosen = &names->front();
    for (const ResourceEntry& entry : *names) {
        if (isId(entry, preferredName)) {
            chosen = &entry;
            break;
        }
    }
    auto languagesOffset = subdirectory(*chosen);
    if (!languagesOffset)
        return std::nullopt;
    // Level 3: the first language; its entry must point to data, not to another directory.
    auto languages = entriesAt(*languagesOffset);
    if (!languages || languages->empty() || subdirectory(languages->front()))
        return std::nullopt;
    // The data entry, 16 bytes at a tree-relative offset, holds the data's RVA at 0 and its size
    // at 4. That RVA is mapped through the sections, not the tree.
    const std::uint32_t dataEntry = languages->front().target;
    if (dataEntry > treeSize || treeSize - dataEntry < 16)
        return std::nullopt;
    auto dataRva = m_source->readU32(*treeBase + dataEntry);
    auto dataSize = m_source->readU32(*treeBase + dataEntry + 4);
    if (!dataRva || !dataSize)
        return std::nullopt;
    // The read is capped at maxBytes: a 5000-byte resource with maxBytes 4096 returns 4096 bytes
    // and still succeeds. The cast cannot cut, since the result is at most dataSize.
    const std::uint32_t wanted = static_cast<std::uint32_t>(*dataSize < maxBytes ? *dataSize : maxBytes);
    auto dataOffset = fileOffsetOf(*dataRva, wanted);
    if (!dataOffset)
        return std::nullopt;
    auto bytes = m_source->readBytes(*dataOffset, wanted);
    if (!bytes)
        return std::nullopt;
    why = ResourceError::None;
    return bytes;
}

}  // namespace zu::platform
