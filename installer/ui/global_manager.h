#pragma once
// Process-wide state of the window toolkit: where skin files come from (an archive in memory or a
// folder), the fonts, classes and colours of "global.xml", the image cache, and the Qt GUI
// application that draws the windows. Everything here runs on the GUI thread.
#include <QColor>
#include <QFont>
#include <QImage>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/ui/private_font_collection.h"
#include "installer/ui/zip_archive.h"

namespace ui {

// One skin font ("Font" element of global.xml).
struct TFontInfo {
    std::wstring m_fontName;
    int m_iSize = 12;
    bool m_bBold = false;
    bool m_bUnderline = false;
    bool m_bItalic = false;
    QFont m_hFont;                         // the renderer's font for the description
    std::unique_ptr<QFont> m_privateFont;  // from the private collection, when the family is there
};

// Returns the bytes of the plug-in's resource (numeric id, type such as "THEME"), or nothing.
using ResourceLoader =
    std::function<std::optional<std::vector<std::uint8_t>>(int id, const std::wstring& type)>;

class GlobalManager {
public:
    // Where OpenResZip and LoadCustomFont find resources; the plug-in's module resources by
    // default (none until the plug-in wires them in). GUI thread.
    static void SetResourceLoader(ResourceLoader loader);

    // Opens the resource's bytes as the skin archive (closing a previous one); false and logged
    // when the resource is missing, leaving the previous archive open. GUI thread.
    static bool OpenResZip(int resourceId, const std::wstring& resourceType, const std::string& password);

    // The same for bytes already in memory: false when they are not a zip archive. GUI thread.
    static bool OpenZipFromMemory(std::vector<std::uint8_t> bytes, const std::string& password);

    // Loads a font resource into the renderer and the private collection; false (logged) when it
    // cannot be found or decoded. Creates the GUI application when there is none. GUI thread.
    static bool LoadCustomFont(int resourceId, const std::wstring& resourceType);
    static bool LoadFontFromMemory(const std::vector<std::uint8_t>& bytes, const std::wstring& origin);

    // Starts the toolkit: the GUI application (created when the process has none), then the
    // theme's "global.xml" (fonts, classes, colours). resourcePath: a folder on disk holding the
    // theme, used only when no archive is open. Returns false when global.xml is missing. GUI thread.
    static bool Startup(const std::wstring& resourcePath, bool adaptDpi, const std::wstring& theme,
                        const std::wstring& language);

    // Forgets skin state (archive, fonts, classes, colours, images; not the font collection) so
    // tests can start over. GUI thread.
    static void ResetForTests();

    // Registers a skin font; null when it cannot be made. isDefault makes it the default font.
    static const TFontInfo* AddFont(const std::wstring& fontId, const std::wstring& fontName, int size,
                                    bool bold, bool underline, bool italic, bool isDefault);
    // Returns the font registered under id, or the default font. GUI thread.
    static QFont GetFont(const std::wstring& fontId);
    static const TFontInfo* GetTFontInfo(const std::wstring& fontId);
    static std::wstring GetDefaultFontId();
    static PrivateFontCollection* GetPrivateFontCollection();

    static void AddClass(const std::wstring& name, const std::wstring& attributes);
    // Returns the class's attribute list ("width=\"44\" ..."), empty when unknown.
    static std::wstring GetClassAttributes(const std::wstring& name);

    static void AddTextColor(const std::wstring& name, const std::wstring& value);
    // Returns a colour by skin name ("white") or value ("#AARRGGBB", "#RRGGBB"); invalid when neither.
    static QColor GetTextColor(const std::wstring& nameOrValue);
    static std::wstring GetDefaultTextColor();

    // The bytes of a skin file below the theme root ("dialogs/install.xml"), from the archive when
    // one is open, else from the resource folder; nothing when missing. GUI thread.
    static std::optional<std::vector<std::uint8_t>> GetSkinFileBytes(const std::wstring& relativePath);
    static bool IsUseZip();

    // Returns the decoded image at the path below the theme root, cached; null (logged once) when it
    // is missing or cannot be decoded. GUI thread.
    static std::shared_ptr<const QImage> GetImage(const std::wstring& relativePath);

    // DPI factor (adaptation is off: 1.0).
    static double GetDpiScale();
};

}  // namespace ui
