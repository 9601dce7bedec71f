/*
 * Reads a VS_VERSIONINFO tree, where each block holds a 6-byte header (total length, value length,
 * type), a NUL-terminated UTF-16 key, padding to 4 bytes, its value, more padding, and then its
 * children up to the block's end. readBlock checks one block against the end of its parent,
 * findChild walks the siblings, and query descends from the root one path name at a time.
 * fixedFileInfo, translations and the string lookups are all built on query. No parsed tree is
 * kept: each query walks the stored bytes again, and every read is bounded by them.
 */
#include "platform/version_resource.h"

#include "platform/text.h"

namespace zu::platform {

namespace {

constexpr std::size_t kHeaderSize = 6;  // wLength, wValueLength, wType
constexpr std::u16string_view kRootKey = u"VS_VERSION_INFO";

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
std::size_t alignUp4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

std::uint16_t u16At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    // Little-endian: the bytes 0x34, 0x12 give 0x1234.
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(u16At(bytes, offset)) |
           (static_cast<std::uint32_t>(u16At(bytes, offset + 2)) << 16);
}

char16_t foldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// One block of the tree, every field checked to lie inside its parent.
struct Block {
    std::size_t begin = 0;
    std::size_t end = 0;  // begin + wLength
    std::size_t keyBegin = 0;
    std::size_t keyUnits = 0;  // without the terminating NUL
    VersionValue value;
    std::size_t childrenBegin = 0;
};

// Reads the block at `begin`, which must end by `limit`. Nothing when the block is damaged.
std::optional<Block> readBlock(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t limit) {
    // Checking begin > limit first keeps limit - begin from wrapping around.
    if (begin > limit || limit - begin < kHeaderSize)
        return std::nullopt;
    const std::size_t length = u16At(bytes, begin);
    // A length below the header size cannot hold the header itself, and a larger one would run
    // past the parent.
    if (length < kHeaderSize || length > limit - begin)
        return std::nullopt;
    Block block;
    block.begin = begin;
    block.end = begin + length;
    const std::uint16_t valueLength = u16At(bytes, begin + 2);
    const std::uint16_t type = u16At(bytes, begin + 4);

    block.keyBegin = begin + kHeaderSize;
    std::size_t cursor = block.keyBegin;
    for (;;) {
        // The key must end with a NUL unit inside the block; cursor moves only after two bytes are
        // known to remain, so it never passes end.
        if (block.end - cursor < 2)
            return std::nullopt;  // key without its NUL
        if (u16At(bytes, cursor) == 0)
            break;
        cursor += 2;
    }
    block.keyUnits = (cursor - block.keyBegin) / 2;
    // Skips the NUL and pads; for a root key of 15 units, the NUL is at 36, so cursor goes to 38
    // and then to 40.
    cursor = alignUp4(cursor + 2);

    block.value.text = type == 1;
    // Type 1 counts its value in UTF-16 units, so the byte size is twice the stored length.
    const std::size_t valueBytes = block.value.text ? std::size_t{valueLength} * 2 : valueLength;
    // Padding can run past the end of a short block, so the cursor is pulled back to the end.
    if (cursor > block.end)
        cursor = block.end;
    // A value that claims more than its block holds is cut to the block, as the stored length
    // cannot be trusted; the caller still sees a value that lies inside the bytes.
    const std::size_t available = block.end - cursor;
    const std::size_t kept = valueBytes <= available ? valueBytes : available;
    block.value.offset = cursor;
    // The length is converted back to stored units; an odd kept byte count for text rounds down.
    block.value.length = static_cast<std::uint32_t>(block.value.text ? kept / 2 : kept);
    // Children start after the value padded to 4, held inside the block.
    block.childrenBegin = alignUp4(cursor + kept);
    if (block.childrenBegin > block.end)
        block.childrenBegin = block.end;
    return block;
}

bool keyEquals(const std::vector<std::uint8_t>& bytes, const Block& block, std::u16string_view name) {
    // keyUnits excludes the NUL, so the lengths must match exactly before the units are compared.
    if (block.keyUnits != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (foldAscii(u16At(bytes, block.keyBegin + 2 * i)) != foldAscii(name[i]))
            return false;
    }
    return true;
}

// The first child of `parent` called `name`. Each step moves forward by at least one header,
// so a damaged tree ends the walk instead of looping.
std::optional<Block> findChild(const std::vector<std::uint8_t>& bytes, const Block& parent,
                               std::u16string_view name) {
    std::size_t cursor = parent.childrenBegin;
    while (cursor < parent.end) {
        auto child = readBlock(bytes, cursor, parent.end);
        if (!child)
            return std::nullopt;
        if (keyEquals(bytes, *child, name))
            return child;
        // Siblings start on 4-byte boundaries.
        cursor = alignUp4(child->end);
    }
    return std::nullopt;
}

}  // namespace

std::u16string Translation::blockName() const {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string name;
    // The language takes the high 16 bits and the code page the low 16; language 0x0804 with code
    // page 0x04b0 gives 0x080404b0.
    const std::uint32_t combined = (static_cast<std::uint32_t>(language) << 16) | codePage;
    // Eight nibbles from the most significant, so leading zeros are kept ("0409..." stays eight
    // digits).
    for (int shift = 28; shift >= 0; shift -= 4)
        name.push_back(digits[(combined >> shift) & 0xF]);
    return name;
}

std::optional<VersionResource> VersionResource::parse(std::vector<std::uint8_t> bytes) {
    auto root = readBlock(bytes, 0, bytes.size());
    // The root's key must match "VS_VERSION_INFO", ignoring ASCII case.
    if (!root || !keyEquals(bytes, *root, kRootKey))
        return std::nullopt;
    // Bytes after the root block are dropped, so bytes() and later queries see only the root.
    bytes.resize(root->end);
    return VersionResource(std::move(bytes));
}

std::optional<VersionValue> VersionResource::query(std::u16string_view subBlock) const {
    auto block = readBlock(m_bytes, 0, m_bytes.size());
    if (!block)
        return std::nullopt;
    while (!subBlock.empty()) {
        // "\VarFileInfo\Translation" splits into "", "VarFileInfo" and "Translation", and the
        // empty name is skipped; "\" yields only empty names and so returns the root's own value.
        const std::size_t separator = subBlock.find(u'\\');
        const std::u16string_view name = subBlock.substr(0, separator);
        subBlock =
            separator == std::u16string_view::npos ? std::u16string_view{} : subBlock.substr(separator + 1);
        if (name.empty())
            continue;  // leading, trailing or doubled separators
        block = findChild(m_bytes, *block, name);
        if (!block)
            return std::nullopt;
    }
    return block->value;
}

std::optional<VersionValue> VersionResource::query(std::string_view utf8SubBlock) const {
    // The temporary UTF-16 string lives until the end of the full expression, which covers the
    // call; the result holds only offsets.
    return query(std::u16string_view(utf8ToUtf16(std::string(utf8SubBlock))));
}

std::u16string VersionResource::textOf(const VersionValue& value) const {
    std::u16string text;
    for (std::uint32_t i = 0; i < value.length; ++i) {
        const std::size_t at = value.offset + 2 * std::size_t{i};
        // A caller may pass any VersionValue, so each unit is checked against the bytes before it
        // is read.
        if (at + 2 > m_bytes.size())
            break;
        const char16_t unit = u16At(m_bytes, at);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

std::optional<FixedFileInfo> VersionResource::fixedFileInfo() const {
    auto value = query(u"\\");
    // Must be a binary value of at least 52 bytes whose first word is the signature.
    if (!value || value->text || value->length < FixedFileInfo::kSize)
        return std::nullopt;
    if (u32At(m_bytes, value->offset) != FixedFileInfo::kSignature)
        return std::nullopt;
    FixedFileInfo info;
    std::size_t at = value->offset;
    // Reads the 13 words through member pointers in stored order, 4 bytes apart.
    for (FixedFileInfo::Field field : FixedFileInfo::kStoredOrder) {
        info.*field = u32At(m_bytes, at);
        at += 4;
    }
    return info;
}

std::vector<Translation> VersionResource::translations() const {
    std::vector<Translation> pairs;
    auto value = query(u"\\VarFileInfo\\Translation");
    if (!value)
        return pairs;
    // Stored as bytes; a text-typed entry from a careless tool is read the same way.
    const std::size_t bytes = value->text ? std::size_t{value->length} * 2 : value->length;
    // Each 4 bytes form one pair, language first; 1 to 3 bytes left over at the end are ignored.
    for (std::size_t at = 0; at + 4 <= bytes; at += 4) {
        pairs.push_back({u16At(m_bytes, value->offset + at), u16At(m_bytes, value->offset + at + 2)});
    }
    return pairs;
}

std::optional<std::u16string> VersionResource::stringValue(std::u16string_view block,
                                                           std::u16string_view key) const {
    // For example, block "080404b0" and key "ProductName" give
    // "\StringFileInfo\080404b0\ProductName".
    std::u16string path = u"\\StringFileInfo\\";
    path.append(block).append(u"\\").append(key);
    auto value = query(std::u16string_view(path));
    if (!value)
        return std::nullopt;
    return textOf(*value);
}

std::optional<std::u16string> VersionResource::translatedString(std::u16string_view key) const {
    for (const Translation& pair : translations()) {
        auto text = stringValue(pair.blockName(), key);
        // A missing or empty entry moves the search on to the next pair in table order.
        if (text && !text->empty())
            return text;
    }
    return std::nullopt;
}

}  // namespace zu::platform
