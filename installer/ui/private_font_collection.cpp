/*
 * Parses in-memory fonts and font collections just far enough to read each face's family names by
 * language, keeps a copy of the bytes and registers that copy with Qt's font database.
 * AddMemoryFont finds each face's offset, ReadFamilyNames walks that face's table directory to its
 * name table, and each face that yields a family name becomes a FontFamily paired by position with
 * a family name Qt reports. FindFontFromPrivateCollection then looks families up by their zh-CN
 * name and builds a QFont from the Qt family name.
 */
#include "installer/ui/private_font_collection.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include "installer/ui/ui_log.h"
#include "platform/text.h"

namespace ui {
namespace {

constexpr std::uint16_t kLanguageZhCn = 2052;
constexpr std::uint16_t kLanguageEnUs = 1033;

// Reads a big-endian 16-bit value, the byte order of every field read here; callers check the
// bytes lie inside the buffer beforehand.
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Family names (name id 1) of the Windows platform records of one sfnt font at offset.
bool ReadFamilyNames(const std::uint8_t* data, std::size_t size, std::size_t offset,
                     std::map<std::uint16_t, std::wstring>& names) {
    if (offset + 12 > size) {
        return false;
    }
    const std::uint32_t tag = U32(data + offset);
    if (tag != 0x00010000u && tag != 0x4F54544Fu /* OTTO */ && tag != 0x74727565u /* true */) {
        return false;
    }
    const std::uint16_t numTables = U16(data + offset + 4);
    // Each directory record is 16 bytes: tag, checksum, offset, length. All of them must fit in
    // the buffer before any is read.
    if (offset + 12 + std::size_t(numTables) * 16 > size) {
        return false;
    }
    for (std::uint16_t i = 0; i < numTables; ++i) {
        const std::uint8_t* rec = data + offset + 12 + i * 16;
        if (U32(rec) != 0x6E616D65u /* name */) {
            continue;
        }
        // Table offsets count from the start of data, not from the face's offset, so the faces of
        // a collection share one buffer.
        const std::size_t tableOffset = U32(rec + 8);
        const std::size_t tableLength = U32(rec + 12);
        // A name table running past the buffer, or too short for its 6-byte header of format,
        // count and string offset, rejects the whole face.
        if (tableOffset + tableLength > size || tableLength < 6) {
            return false;
        }
        const std::uint8_t* table = data + tableOffset;
        const std::uint16_t count = U16(table + 2);
        const std::size_t strings = U16(table + 4);
        if (6 + std::size_t(count) * 12 > tableLength) {
            return false;
        }
        for (std::uint16_t r = 0; r < count; ++r) {
            const std::uint8_t* n = table + 6 + r * 12;
            const std::uint16_t platform = U16(n);
            const std::uint16_t encoding = U16(n + 2);
            const std::uint16_t language = U16(n + 4);
            const std::uint16_t nameId = U16(n + 6);
            const std::size_t length = U16(n + 8);
            const std::size_t at = strings + U16(n + 10);
            // Only family-name records are kept; a string that runs past the table skips that
            // record and does not reject the face.
            if (platform != 3 || (encoding != 1 && encoding != 10) || nameId != 1 ||
                at + length > tableLength) {
                continue;
            }
            std::u16string utf16;
            // Strings are UTF-16 big-endian, and an odd trailing byte is dropped: a length of 7
            // gives three code units.
            for (std::size_t k = 0; k + 1 < length; k += 2) {
                utf16.push_back(static_cast<char16_t>(U16(table + at + k)));
            }
            names.emplace(language, zu::platform::utf16ToWide(utf16));
        }
        // Only the first name table is read, and the face counts only when it gave at least one
        // family name.
        return !names.empty();
    }
    return false;
}

}  // namespace

// Tries the requested language, then US English, then the map's lowest language id: a face named
// only in 1041 and 2052, asked for 1031, returns the 1041 name.
std::wstring FontFamily::GetFamilyName(std::uint16_t language) const {
    for (std::uint16_t lang : {language, kLanguageEnUs}) {
        auto it = m_names.find(lang);
        if (it != m_names.end()) {
            return it->second;
        }
    }
    return m_names.empty() ? std::wstring() : m_names.begin()->second;
}

PrivateFontCollection::Status PrivateFontCollection::AddMemoryFont(const std::uint8_t* data,
                                                                   std::size_t size) {
    if (!data || size < 12) {
        return InvalidParameter;
    }
    std::vector<std::size_t> offsets;
    // A collection lists its face offsets after a 12-byte header, with the count at byte 8;
    // entries are read only while they fit, so size 20 with count 5 yields two offsets.
    if (U32(data) == 0x74746366u /* ttcf */) {
        const std::uint32_t count = size >= 12 ? U32(data + 8) : 0;
        for (std::uint32_t i = 0; i < count && 12 + (i + 1) * 4 <= size; ++i) {
            offsets.push_back(U32(data + 12 + i * 4));
        }
    } else {
        offsets.push_back(0);
    }
    std::vector<FontFamily> added;
    for (std::size_t offset : offsets) {
        FontFamily family;
        if (ReadFamilyNames(data, size, offset, family.m_names)) {
            added.push_back(std::move(family));
        }
    }
    if (added.empty()) {
        return FileNotFound;
    }
    m_fontBytes.emplace_back(data, data + size);
    const auto& bytes = m_fontBytes.back();
    m_lastRegistered = false;
    QStringList rendererFamilies;
    // QFontDatabase needs a QGuiApplication; under a plain QCoreApplication the faces are parsed
    // and listed but not registered.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const int id = QFontDatabase::addApplicationFontFromData(
            QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
        if (id >= 0) {
            rendererFamilies = QFontDatabase::applicationFontFamilies(id);
            m_lastRegistered = true;
        }
    }
    // Faces are paired with Qt's family names by position; a face left without one (every face
    // when registration failed) uses its US English name, or else its first name.
    for (std::size_t i = 0; i < added.size(); ++i) {
        added[i].m_rendererFamily = i < std::size_t(rendererFamilies.size())
                                        ? rendererFamilies[int(i)]
                                        : QString::fromStdWString(added[i].GetFamilyName(kLanguageEnUs));
        m_families.push_back(std::move(added[i]));
    }
    return Ok;
}

std::unique_ptr<QFont> FindFontFromPrivateCollection(const PrivateFontCollection* collection,
                                                     const std::wstring& familyName, int size, bool bold,
                                                     bool underline, bool italic) {
    constexpr const char* kFunction = "ui::FindFontFromPrivateCollection";
    if (!collection) {
        UI_LOG(spdlog::level::err, kFunction, "PrivateFontCollection is null.");
        return nullptr;
    }
    if (collection->GetFamilyCount() == 0) {
        UI_LOG(spdlog::level::err, kFunction, "No font families found in PrivateFontCollection.");
        return nullptr;
    }
    // The first matching family in insertion order wins. A face with no zh-CN name is compared by
    // its US English or first name, through GetFamilyName's fallback.
    for (const FontFamily& family : collection->GetFamilies()) {
        if (family.GetFamilyName(kLanguageZhCn) != familyName) {
            continue;
        }
        auto font = std::make_unique<QFont>(family.RendererFamily());
        // The size is in pixels and never below 1: a size of 0 or -3 gives 1.
        font->setPixelSize(std::max(1, size));  // DPI adaptation is off: factor 1
        font->setBold(bold);
        font->setItalic(italic);
        font->setUnderline(underline);
        return font;
    }
    return nullptr;
}

}  // namespace ui
