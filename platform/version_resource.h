#pragma once
// A file's version resource (the VS_VERSIONINFO block: fixed file information, string tables
// and the translation table) and its queries by sub-block path, as the system's version API
// answers them. The bytes may come from an untrusted file: every query stays inside them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zu::platform {

// The fixed part (VS_FIXEDFILEINFO), 52 bytes, little-endian.
struct FixedFileInfo {
    static constexpr std::uint32_t kSignature = 0xFEEF04BD;
    static constexpr std::size_t kSize = 52;
    std::uint32_t signature = kSignature;
    std::uint32_t structVersion = 0x00010000;
    std::uint32_t fileVersionMs = 0;
    std::uint32_t fileVersionLs = 0;
    std::uint32_t productVersionMs = 0;
    std::uint32_t productVersionLs = 0;
    std::uint32_t fileFlagsMask = 0x3F;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOs = 0x00040004;  // NT, 32-bit Windows
    std::uint32_t fileType = 1;         // 1 application, 2 dynamic library
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMs = 0;
    std::uint32_t fileDateLs = 0;

    // The fields in their stored order, each a little-endian 32-bit word.
    using Field = std::uint32_t FixedFileInfo::*;
    static constexpr Field kStoredOrder[] = {
        &FixedFileInfo::signature,     &FixedFileInfo::structVersion,    &FixedFileInfo::fileVersionMs,
        &FixedFileInfo::fileVersionLs, &FixedFileInfo::productVersionMs, &FixedFileInfo::productVersionLs,
        &FixedFileInfo::fileFlagsMask, &FixedFileInfo::fileFlags,        &FixedFileInfo::fileOs,
        &FixedFileInfo::fileType,      &FixedFileInfo::fileSubtype,      &FixedFileInfo::fileDateMs,
        &FixedFileInfo::fileDateLs};
};

// One (language, code page) pair of "\VarFileInfo\Translation".
struct Translation {
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
    // The string-table name for this pair: eight lower-case hexadecimal digits ("080404b0").
    std::u16string blockName() const;
};

// Where a queried value lies inside the resource bytes.
struct VersionValue {
    std::size_t offset = 0;    // from the start of the resource bytes
    std::uint32_t length = 0;  // as stored: UTF-16 units for text, bytes for binary values
    bool text = false;         // a text value (string-table entries)
};

class VersionResource {
public:
    // Takes the bytes of a version resource. Nothing when they do not start with a sound
    // VS_VERSION_INFO block. Pure; any thread.
    static std::optional<VersionResource> parse(std::vector<std::uint8_t> bytes);

    // The bytes as read from the file (the root block and nothing after it). Any thread.
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

    // Looks up a sub-block path such as "\", "\VarFileInfo\Translation" or
    // "\StringFileInfo\080404b0\ProductName"; names match without regard to ASCII case. The value
    // lies wholly inside bytes(). Nothing when a block on the path is missing. Pure; any thread.
    std::optional<VersionValue> query(std::u16string_view subBlock) const;
    std::optional<VersionValue> query(std::string_view utf8SubBlock) const;

    // The text of a text value, up to its first NUL. Pure; any thread.
    std::u16string textOf(const VersionValue& value) const;

    // The fixed part, when present and signed. Pure; any thread.
    std::optional<FixedFileInfo> fixedFileInfo() const;
    // The translation table in its stored order (empty when missing). Pure; any thread.
    std::vector<Translation> translations() const;
    // The text of "\StringFileInfo\<block>\<key>", or nothing. Pure; any thread.
    std::optional<std::u16string> stringValue(std::u16string_view block, std::u16string_view key) const;
    // The first non-empty text of `key` among the string tables the translation table lists, in
    // its order; nothing when none has one. Pure; any thread.
    std::optional<std::u16string> translatedString(std::u16string_view key) const;

private:
    explicit VersionResource(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace zu::platform
