#pragma once
// A private collection of fonts loaded from memory. It owns each font's bytes, registers them
// with the text renderer for this process, and knows each family's names by language, read from
// the font's own name table (so a skin can name a family in Chinese).
#include <QFont>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class FontFamily {
public:
    // Returns the family name in the given Windows language id (2052 for zh-CN); when the font has
    // no name in it, the US English name, else the first one. No I/O; any thread.
    std::wstring GetFamilyName(std::uint16_t language) const;

    // The name the text renderer registered the family under (empty when it refused the font).
    const QString& RendererFamily() const { return m_rendererFamily; }

private:
    friend class PrivateFontCollection;
    std::map<std::uint16_t, std::wstring> m_names;  // language id -> family name
    QString m_rendererFamily;
};

class PrivateFontCollection {
public:
    enum Status { Ok = 0, InvalidParameter = 2, FileNotFound = 10, FontFamilyNotFound = 14 };

    // Reads the font(s) in bytes, keeps a copy, and adds their families in order (a font added
    // twice adds its families twice). Returns Ok, or the reason nothing was added. The renderer
    // registration needs the Qt GUI application. No I/O; GUI thread.
    Status AddMemoryFont(const std::uint8_t* data, std::size_t size);

    int GetFamilyCount() const { return static_cast<int>(m_families.size()); }
    const std::vector<FontFamily>& GetFamilies() const { return m_families; }

    // Whether the renderer accepted the last added font (the process-wide registration).
    bool LastRendererRegistrationOk() const { return m_lastRegistered; }

private:
    std::vector<std::vector<std::uint8_t>> m_fontBytes;
    std::vector<FontFamily> m_families;
    bool m_lastRegistered = false;
};

// Returns a font of the first family whose zh-CN name equals familyName, sized in pixels (times
// the toolkit's DPI factor) with the requested style; null when there is no collection, it is
// empty (both logged) or no family matches. No I/O; GUI thread.
std::unique_ptr<QFont> FindFontFromPrivateCollection(const PrivateFontCollection* collection,
                                                     const std::wstring& familyName, int size, bool bold,
                                                     bool underline, bool italic);

}  // namespace ui
