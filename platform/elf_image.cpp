/*
 * Reads an ELF image through an ImageSource to fetch the bytes of one named section. open checks
 * the magic, the class and the byte order and keeps the last two; readSection then finds the
 * section header table from the file header. It resolves a count or name-table index kept in
 * section 0 and scans the headers, comparing each name in the section-name table. Offsets and
 * sizes are checked against the source's size before reading, and a failed read or check ends the
 * search.
 */
#include "platform/elf_image.h"

#include <algorithm>

namespace zu::platform {

namespace {

constexpr std::uint32_t kSectionNoBits = 8;  // SHT_NOBITS: no bytes in the file
// A name-table index with this value is taken from section 0's link instead.
constexpr std::uint16_t kExtendedIndex = 0xFFFF;
// Caps the resolved count, which bounds the scan and the table-size product below.
constexpr std::uint64_t kMaxSectionCount = 0x10000;

// Holds only the header fields readSection uses.
struct SectionHeader {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

}  // namespace

std::optional<ElfImage> ElfImage::open(const ImageSource& source) {
    auto ident = source.readBytes(0, 16);
    // A source shorter than 16 bytes fails this read and is not an image.
    if (!ident || (*ident)[0] != 0x7F || (*ident)[1] != 'E' || (*ident)[2] != 'L' || (*ident)[3] != 'F') {
        return std::nullopt;
    }
    const std::uint8_t elfClass = (*ident)[4];
    const std::uint8_t byteOrder = (*ident)[5];
    // Class 1 or 2 selects 32 or 64 bits and byte order 1 or 2 selects little or big endian, as
    // set below; any other value is refused.
    if ((elfClass != 1 && elfClass != 2) || (byteOrder != 1 && byteOrder != 2))
        return std::nullopt;
    ElfImage image(source);
    image.m_is64 = elfClass == 2;
    image.m_bigEndian = byteOrder == 2;
    return image;
}

std::optional<std::vector<std::uint8_t>> ElfImage::readSection(const std::string& name, std::size_t maxBytes,
                                                               SectionError* error) const {
    SectionError ignored;
    // Callers may pass null for error. Every early return reports Damaged unless a step sets
    // another reason.
    SectionError& why = error ? *error : ignored;
    why = SectionError::Damaged;
    const ImageSource& in = *m_source;
    const bool be = m_bigEndian;

    std::optional<std::uint64_t> tableOffset;
    std::optional<std::uint16_t> entrySize, count16, namesIndex16;
    // The header's fields sit at different offsets in the two classes, because the table offset is
    // 8 bytes wide in 64-bit images.
    if (m_is64) {
        tableOffset = in.readU64(0x28, be);
        entrySize = in.readU16(0x3A, be);
        count16 = in.readU16(0x3C, be);
        namesIndex16 = in.readU16(0x3E, be);
    } else {
        auto offset32 = in.readU32(0x20, be);
        if (offset32)
            tableOffset = *offset32;
        entrySize = in.readU16(0x2E, be);
        count16 = in.readU16(0x30, be);
        namesIndex16 = in.readU16(0x32, be);
    }
    if (!tableOffset || !entrySize || !count16 || !namesIndex16)
        return std::nullopt;
    const std::uint16_t minimumEntry = m_is64 ? 64 : 40;
    // A zero table offset means the image has no sections, which is reported as NotFound rather
    // than Damaged.
    if (*tableOffset == 0) {
        why = SectionError::NotFound;  // no section table at all
        return std::nullopt;
    }
    // The minimums cover the furthest field header() reads: link at +40 (64-bit) or +24 (32-bit),
    // each 4 bytes wide.
    if (*entrySize < minimumEntry)
        return std::nullopt;

    auto header = [&](std::uint64_t index) -> std::optional<SectionHeader> {
        // A sum that wraps past 2^64 comes out below the table offset and is refused.
        const std::uint64_t at = *tableOffset + index * *entrySize;
        if (at < *tableOffset)
            return std::nullopt;  // wrapped
        SectionHeader section;
        auto name = in.readU32(at, be);
        auto type = in.readU32(at + 4, be);
        std::optional<std::uint64_t> offset, size;
        std::optional<std::uint32_t> link;
        if (m_is64) {
            offset = in.readU64(at + 24, be);
            size = in.readU64(at + 32, be);
            link = in.readU32(at + 40, be);
        } else {
            auto offset32 = in.readU32(at + 16, be);
            auto size32 = in.readU32(at + 20, be);
            if (offset32)
                offset = *offset32;
            if (size32)
                size = *size32;
            link = in.readU32(at + 24, be);
        }
        if (!name || !type || !offset || !size || !link)
            return std::nullopt;
        section.name = *name;
        section.type = *type;
        section.offset = *offset;
        section.size = *size;
        section.link = *link;
        return section;
    };

    // Large tables keep their real count and name-table index in section 0.
    std::uint64_t count = *count16;
    std::uint64_t namesIndex = *namesIndex16;
    // Example: a count of 0 takes the real count from section 0's size, and an index of 0xFFFF
    // takes the index from section 0's link.
    if (count == 0 || namesIndex == kExtendedIndex) {
        auto first = header(0);
        if (!first)
            return std::nullopt;
        if (count == 0)
            count = first->size;
        if (namesIndex == kExtendedIndex)
            namesIndex = first->link;
    }
    if (count == 0 || count > kMaxSectionCount || namesIndex >= count)
        return std::nullopt;
    // count is at most 0x10000 and entrySize at most 0xFFFF, so the product cannot overflow.
    if (count * *entrySize > in.size())
        return std::nullopt;

    auto names = header(namesIndex);
    if (!names || names->type == kSectionNoBits)
        return std::nullopt;
    // Written as a subtraction so that offset plus size cannot overflow.
    if (names->offset > in.size() || names->size > in.size() - names->offset)
        return std::nullopt;

    // Compares the NUL-terminated name at `offset` in the name table with `name`.
    auto nameMatches = [&](std::uint32_t offset) {
        // There must be room for the name and its NUL inside the table: for ".note", offset at
        // most size - 6.
        if (offset >= names->size || names->size - offset < name.size() + 1)
            return false;
        auto bytes = in.readBytes(names->offset + offset, name.size() + 1);
        // The byte after the name must be NUL, so ".note.x" does not match ".note".
        return bytes && bytes->back() == 0 && std::equal(name.begin(), name.end(), bytes->begin());
    };

    for (std::uint64_t index = 0; index < count; ++index) {
        auto section = header(index);
        if (!section)
            return std::nullopt;
        if (!nameMatches(section->name))
            continue;
        // A matching section that has no bytes in the file ends the search as NotFound.
        if (section->type == kSectionNoBits)
            break;
        if (section->offset > in.size() || section->size > in.size() - section->offset)
            return std::nullopt;
        // Longer sections are cut to maxBytes without an error: a 4096-byte section read with
        // maxBytes 1024 yields 1024 bytes.
        const std::size_t wanted =
            section->size < maxBytes ? static_cast<std::size_t>(section->size) : maxBytes;
        auto bytes = in.readBytes(section->offset, wanted);
        if (!bytes)
            return std::nullopt;
        why = SectionError::None;
        return bytes;
    }
    why = SectionError::NotFound;
    return std::nullopt;
}

}  // namespace zu::platform
