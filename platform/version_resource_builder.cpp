/*
 * Serializes a version resource as nested blocks, each a 6-byte header (total length, value
 * length, text flag) followed by a UTF-16 key and 4-byte padding. The builder methods only collect
 * state; build() writes the root, the fixed part, the string tables and the translation table into
 * one Writer. Every block is opened with begin() and closed with finish() only after its children
 * are written, so each length covers its children. parseVersion() is separate and turns dotted
 * text into the two 32-bit version halves.
 */
#include "platform/version_resource_builder.h"

#include "platform/text.h"

namespace zu::platform {

namespace {

// Appends little-endian values and blocks with their length fixed up once the children are in.
class Writer {
public:
    // Low byte first: 0x1234 is written as 34 12.
    void u16(std::uint16_t value) {
        m_bytes.push_back(static_cast<std::uint8_t>(value));
        m_bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value));
        u16(static_cast<std::uint16_t>(value >> 16));
    }
    // Writes each UTF-16 unit and then a zero unit, so a key of 11 units such as "Translation"
    // takes 24 bytes.
    void text(const std::u16string& text) {
        for (char16_t unit : text)
            u16(unit);
        u16(0);
    }
    void align4() {
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
    }
    // Writes a block header and key; returns the block's start for finish().
    std::size_t begin(const std::u16string& key, std::uint16_t valueLength, bool isText) {
        // Padding first places every header on a 4-byte boundary. The zero total length is a
        // placeholder that finish() patches; the root key "VS_VERSION_INFO" ends at 6 + 32 = 38
        // bytes and is padded to 40.
        align4();
        const std::size_t start = m_bytes.size();
        u16(0);
        u16(valueLength);
        u16(isText ? 1 : 0);
        text(key);
        align4();
        return start;
    }
    // Stores the block's length; false when it does not fit the 16-bit field.
    bool finish(std::size_t start) {
        // Measured up to the current end, so zero padding after the last child is left out; the
        // next begin() adds that padding.
        const std::size_t length = m_bytes.size() - start;
        if (length > 0xFFFF)
            return false;
        m_bytes[start] = static_cast<std::uint8_t>(length);
        m_bytes[start + 1] = static_cast<std::uint8_t>(length >> 8);
        return true;
    }
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace

VersionResourceBuilder& VersionResourceBuilder::setFixedFileInfo(const FixedFileInfo& info) {
    // The caller's signature and structure version are overwritten, whatever the caller passed.
    m_fixed = info;
    m_fixed.signature = FixedFileInfo::kSignature;
    m_fixed.structVersion = 0x00010000;
    return *this;
}

VersionResourceBuilder& VersionResourceBuilder::addString(const std::string& block, const std::string& key,
                                                          const std::string& value) {
    const std::u16string name = utf8ToUtf16(block);
    Table* table = nullptr;
    // Names are compared exactly, so "080404B0" and "080404b0" become two tables. A table is only
    // ever created when no match exists, so names stay unique.
    for (Table& existing : m_tables) {
        if (existing.name == name)
            table = &existing;
    }
    if (!table) {
        m_tables.push_back({name, {}});
        // The pointer is taken after the push_back, so growing m_tables cannot leave it dangling.
        table = &m_tables.back();
    }
    table->entries.emplace_back(utf8ToUtf16(key), utf8ToUtf16(value));
    return *this;
}

VersionResourceBuilder& VersionResourceBuilder::addTranslation(std::uint16_t language,
                                                               std::uint16_t codePage) {
    m_translations.push_back({language, codePage});
    return *this;
}

std::optional<std::vector<std::uint8_t>> VersionResourceBuilder::build() const {
    Writer out;
    // The root's value is the fixed part, written as 32-bit fields in kStoredOrder through member
    // pointers.
    const std::size_t root = out.begin(u"VS_VERSION_INFO", FixedFileInfo::kSize, false);
    for (FixedFileInfo::Field field : FixedFileInfo::kStoredOrder)
        out.u32(m_fixed.*field);
    if (!m_tables.empty()) {
        // Grouping blocks have no value of their own, so their value length is 0.
        const std::size_t stringInfo = out.begin(u"StringFileInfo", 0, true);
        for (const Table& table : m_tables) {
            const std::size_t tableStart = out.begin(table.name, 0, true);
            for (const auto& [key, value] : table.entries) {
                // The stored length counts the terminating NUL, as resource compilers write it.
                if (value.size() + 1 > 0xFFFF)
                    return std::nullopt;
                const std::size_t entry = out.begin(key, static_cast<std::uint16_t>(value.size() + 1), true);
                out.text(value);
                // This can fail even when the value length fits: a 40000-unit value makes an entry
                // of more than 80000 bytes.
                if (!out.finish(entry))
                    return std::nullopt;
            }
            // A table is closed only after all of its entries, and StringFileInfo only after all
            // of its tables.
            if (!out.finish(tableStart))
                return std::nullopt;
        }
        if (!out.finish(stringInfo))
            return std::nullopt;
    }
    if (!m_translations.empty()) {
        const std::size_t varInfo = out.begin(u"VarFileInfo", 0, true);
        // The Translation value length is in bytes, 4 per pair, so two pairs give 8.
        if (m_translations.size() * 4 > 0xFFFF)
            return std::nullopt;
        const std::size_t var =
            out.begin(u"Translation", static_cast<std::uint16_t>(m_translations.size() * 4), false);
        for (const Translation& pair : m_translations) {
            out.u16(pair.language);
            out.u16(pair.codePage);
        }
        if (!out.finish(var) || !out.finish(varInfo))
            return std::nullopt;
    }
    // The root is closed last. Its length equals the size of the whole buffer, because no padding
    // follows it.
    if (!out.finish(root))
        return std::nullopt;
    return out.take();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> VersionResourceBuilder::parseVersion(
    const std::string& text) {
    // Parts that are never read stay 0, so "3.1" becomes {3, 1, 0, 0}.
    std::uint32_t parts[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t at = 0;
    while (true) {
        // A new number must start with a digit. This rejects "", "1..2" and "1.2.", and it rejects
        // a fifth number because count is already 4.
        if (count == 4 || at >= text.size() || text[at] < '0' || text[at] > '9')
            return std::nullopt;
        std::uint32_t number = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            number = number * 10 + static_cast<std::uint32_t>(text[at] - '0');
            // The check runs after every digit, so number stays at most 655359 and cannot overflow
            // 32 bits. "65536" fails on its fifth digit.
            if (number > 0xFFFF)
                return std::nullopt;
            ++at;
        }
        parts[count++] = number;
        if (at == text.size())
            break;
        if (text[at] != '.')
            return std::nullopt;
        ++at;
    }
    return std::make_pair((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]);
}

}  // namespace zu::platform
