#pragma once
// Writes a version resource (VS_VERSIONINFO) in the layout resource compilers produce: the
// fixed part, one string table per block name and the translation table. Used at build time to
// give ELF programs the version information a PE file would carry, and by tests.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/version_resource.h"

namespace zu::platform {

class VersionResourceBuilder {
public:
    // Sets the fixed part (signature and structure version are always written correctly).
    VersionResourceBuilder& setFixedFileInfo(const FixedFileInfo& info);
    // Adds `key` = `value` (UTF-8) to the string table `block` ("080404b0"); tables keep the
    // order in which their first entry was added, entries their own order.
    VersionResourceBuilder& addString(const std::string& block, const std::string& key,
                                      const std::string& value);
    // Appends a (language, code page) pair to "\VarFileInfo\Translation".
    VersionResourceBuilder& addTranslation(std::uint16_t language, std::uint16_t codePage);

    // The resource bytes; nothing when a block would exceed the format's 65535-byte limit.
    // Pure; any thread.
    std::optional<std::vector<std::uint8_t>> build() const;

    // Parses "1.2.3.4" (one to four numbers of at most 65535, missing ones 0) into the two
    // 32-bit halves of a version; nothing for anything else. Pure; any thread.
    static std::optional<std::pair<std::uint32_t, std::uint32_t>> parseVersion(const std::string& text);

private:
    struct Table {
        std::u16string name;
        std::vector<std::pair<std::u16string, std::u16string>> entries;
    };
    FixedFileInfo m_fixed;
    std::vector<Table> m_tables;
    std::vector<Translation> m_translations;
};

}  // namespace zu::platform
