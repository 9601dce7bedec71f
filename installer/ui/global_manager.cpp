/*
 * Holds the process-wide skin state in one State built on first use: the resource loader, an
 * optional zip archive or a folder on disk, the theme root, fonts, classes, colours and image
 * caches. Startup sets the folder and theme root, then reads global.xml to register fonts, classes
 * and text colours. Every later file read goes through GetSkinFileBytes, which prefers an open
 * archive over the folder. Images are cached by path, and paths that failed are remembered so they
 * are not read again; opening a new archive clears both caches. Private fonts must be loaded
 * before AddFont, which searches the collection when called.
 */
#include "installer/ui/global_manager.h"

#include <QApplication>
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "installer/ui/ui_log.h"
#include "platform/text.h"

namespace ui {
namespace {

struct State {
    ResourceLoader resourceLoader;
    std::unique_ptr<ZipArchive> zip;
    std::wstring resourcePath;  // folder on disk, used without an archive
    std::wstring themeRoot = L"themes/default/";
    std::unique_ptr<PrivateFontCollection> fontCollection;
    std::map<std::wstring, std::unique_ptr<TFontInfo>> fonts;
    std::wstring defaultFontId;
    std::map<std::wstring, std::wstring> classes;
    std::map<std::wstring, std::wstring> colors;
    std::map<std::wstring, std::shared_ptr<const QImage>> images;
    std::set<std::wstring> badImages;
};

// A function-local static, so the state is built on first use by any member.
State& S() {
    static State state;
    return state;
}

// Normalizing backslashes lets "a\b.png" and "a/b.png" share one cache entry and one archive path.
std::wstring Slashes(std::wstring path) {
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

void EnsureApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    // A host that is not a Qt program: the toolkit brings its own GUI application. Without any
    // display it draws offscreen rather than ending the host's process.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    // Static because QApplication keeps referring to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "VyInstallPlugin";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// A missing attribute reads as an empty string.
std::wstring Attr(const QXmlStreamAttributes& attributes, const char* name) {
    return attributes.value(QLatin1String(name)).toString().toStdWString();
}

bool LoadGlobalXml(const std::vector<std::uint8_t>& bytes) {
    QXmlStreamReader xml(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
    while (!xml.atEnd()) {
        // Only start elements count, and nesting is ignored, so a Font, Class or TextColor tag is
        // registered wherever it appears.
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const auto a = xml.attributes();
        const QStringRef tag = xml.name();
        if (tag == QLatin1String("Font")) {
            // A missing or non-positive size becomes 12; flags are true only for the exact text
            // "true".
            const int size = a.value(QLatin1String("size")).toInt();
            GlobalManager::AddFont(Attr(a, "id"), Attr(a, "name"), size > 0 ? size : 12,
                                   a.value(QLatin1String("bold")) == QLatin1String("true"),
                                   a.value(QLatin1String("underline")) == QLatin1String("true"),
                                   a.value(QLatin1String("italic")) == QLatin1String("true"),
                                   a.value(QLatin1String("default")) == QLatin1String("true"));
        } else if (tag == QLatin1String("Class")) {
            GlobalManager::AddClass(Attr(a, "name"), Attr(a, "value"));
        } else if (tag == QLatin1String("TextColor")) {
            GlobalManager::AddTextColor(Attr(a, "name"), Attr(a, "value"));
        }
    }
    // Entries read before the error stay registered even though false is returned.
    if (xml.hasError()) {
        UI_LOG(spdlog::level::err, "ui::GlobalManager::Startup", "global.xml is not well-formed: {}",
               xml.errorString().toStdString());
        return false;
    }
    return true;
}

}  // namespace

void GlobalManager::SetResourceLoader(ResourceLoader loader) {
    S().resourceLoader = std::move(loader);
}

bool GlobalManager::OpenResZip(int resourceId, const std::wstring& resourceType,
                               const std::string& password) {
    constexpr const char* kFunction = "ui::GlobalManager::OpenResZip";
    std::optional<std::vector<std::uint8_t>> bytes;
    // With no loader set, or a loader that finds nothing, opening fails.
    if (S().resourceLoader) {
        bytes = S().resourceLoader(resourceId, resourceType);
    }
    if (!bytes) {
        UI_LOG(spdlog::level::err, kFunction, "FindResource failed for resource: {}", resourceId);
        return false;
    }
    if (!OpenZipFromMemory(std::move(*bytes), password)) {
        UI_LOG(spdlog::level::err, kFunction, "LoadResource failed for resource: {}", resourceId);
        return false;
    }
    return true;
}

bool GlobalManager::OpenZipFromMemory(std::vector<std::uint8_t> bytes, const std::string& password) {
    auto archive = std::make_unique<ZipArchive>();
    if (!archive->Open(std::move(bytes), password)) {
        // Nothing in the state changes on failure.
        return false;  // the previous archive stays open
    }
    S().zip = std::move(archive);
    // Cached images belong to the old archive's files, so both caches start over.
    S().images.clear();
    S().badImages.clear();
    return true;
}

bool GlobalManager::LoadCustomFont(int resourceId, const std::wstring& resourceType) {
    constexpr const char* kFunction = "ui::GlobalManager::LoadCustomFont";
    std::optional<std::vector<std::uint8_t>> bytes;
    if (S().resourceLoader) {
        bytes = S().resourceLoader(resourceId, resourceType);
    }
    if (!bytes) {
        UI_LOG(spdlog::level::err, kFunction, "FindResourceW failed for resource ID: {}", resourceId);
        return false;
    }
    // Empty bytes count as a failure before the font collection is touched.
    if (bytes->empty()) {
        UI_LOG(spdlog::level::err, kFunction, "LockResource or SizeofResource failed for resource ID: {}",
               resourceId);
        return false;
    }
    return LoadFontFromMemory(*bytes, std::to_wstring(resourceId));
}

bool GlobalManager::LoadFontFromMemory(const std::vector<std::uint8_t>& bytes, const std::wstring& origin) {
    constexpr const char* kFunction = "ui::GlobalManager::LoadCustomFont";
    EnsureApplication();
    // The collection is created by the first font loaded and kept from then on.
    if (!S().fontCollection) {
        S().fontCollection = std::make_unique<PrivateFontCollection>();
    }
    const auto status = S().fontCollection->AddMemoryFont(bytes.data(), bytes.size());
    if (status != PrivateFontCollection::Ok) {
        // Neither the renderer nor the collection can use bytes without a font in them.
        UI_LOG(spdlog::level::err, kFunction, "AddFontMemResourceEx failed, GetLastError: {}", 8);
        UI_LOG(spdlog::level::err, kFunction, "AddMemoryFont failed with status: {}", int(status));
        return false;
    }
    // A renderer registration failure is only logged: the font is in the collection and true is
    // still returned.
    if (!S().fontCollection->LastRendererRegistrationOk()) {
        UI_LOG(spdlog::level::err, kFunction, "AddFontMemResourceEx failed, GetLastError: {}", 8);
    }
    UI_LOG(spdlog::level::info, kFunction, "Successfully loaded custom font from resource ID: {}",
           zu::platform::wideToUtf8(origin));
    return true;
}

bool GlobalManager::Startup(const std::wstring& resourcePath, bool adaptDpi, const std::wstring& theme,
                            const std::wstring& language) {
    (void)adaptDpi;  // DPI adaptation stays off: the skins are laid out in pixels
    (void)language;  // texts come from the skins; no language table is used
    EnsureApplication();
    S().resourcePath = Slashes(resourcePath);
    // A trailing slash is added so paths join by plain concatenation: "skin" and "themes/default"
    // read "skin/themes/default/global.xml". An empty folder stays empty, giving paths relative to
    // the working directory.
    if (!S().resourcePath.empty() && S().resourcePath.back() != L'/') {
        S().resourcePath += L'/';
    }
    S().themeRoot = Slashes(theme);
    if (!S().themeRoot.empty() && S().themeRoot.back() != L'/') {
        S().themeRoot += L'/';
    }
    const auto global = GetSkinFileBytes(L"global.xml");
    if (!global) {
        UI_LOG(spdlog::level::err, "ui::GlobalManager::Startup", "global.xml not found in the skin");
        return false;
    }
    return LoadGlobalXml(*global);
}

void GlobalManager::ResetForTests() {
    // The font collection and loader survive the reset; everything else returns to its defaults,
    // including the theme root.
    auto collection = std::move(S().fontCollection);
    auto loader = std::move(S().resourceLoader);
    S() = State();
    S().fontCollection = std::move(collection);
    S().resourceLoader = std::move(loader);
}

const TFontInfo* GlobalManager::AddFont(const std::wstring& fontId, const std::wstring& fontName, int size,
                                        bool bold, bool underline, bool italic, bool isDefault) {
    auto info = std::make_unique<TFontInfo>();
    info->m_fontName = fontName;
    info->m_iSize = size;
    info->m_bBold = bold;
    info->m_bUnderline = underline;
    info->m_bItalic = italic;
    info->m_privateFont =
        FindFontFromPrivateCollection(S().fontCollection.get(), fontName, size, bold, underline, italic);
    // A private font's family wins over the plain name.
    QFont font(info->m_privateFont ? info->m_privateFont->family() : QString::fromStdWString(fontName));
    // Size is in pixels scaled by GetDpiScale, at least 1; with the scale at 1.0, size 12 stays
    // 12.
    font.setPixelSize(std::max(1, int(size * GetDpiScale())));
    font.setBold(bold);
    font.setUnderline(underline);
    font.setItalic(italic);
    info->m_hFont = font;
    const TFontInfo* result = info.get();
    // A repeated id replaces the earlier entry and frees it, so a pointer returned earlier for
    // that id no longer points to it.
    S().fonts[fontId] = std::move(info);
    // When several fonts are marked default, the last one wins.
    if (isDefault && fontId != S().defaultFontId) {
        S().defaultFontId = fontId;
    }
    return result;
}

const TFontInfo* GlobalManager::GetTFontInfo(const std::wstring& fontId) {
    auto it = S().fonts.find(fontId);
    // An unknown id falls back to the default font; null only when neither exists.
    if (it == S().fonts.end()) {
        it = S().fonts.find(S().defaultFontId);
    }
    return it == S().fonts.end() ? nullptr : it->second.get();
}

QFont GlobalManager::GetFont(const std::wstring& fontId) {
    const TFontInfo* info = GetTFontInfo(fontId);
    // With no font registered at all, a 12-pixel default font is returned.
    if (!info) {
        QFont font;
        font.setPixelSize(12);
        return font;
    }
    return info->m_privateFont ? *info->m_privateFont : info->m_hFont;
}

std::wstring GlobalManager::GetDefaultFontId() {
    return S().defaultFontId;
}

PrivateFontCollection* GlobalManager::GetPrivateFontCollection() {
    return S().fontCollection.get();
}

void GlobalManager::AddClass(const std::wstring& name, const std::wstring& attributes) {
    S().classes[name] = attributes;
}

std::wstring GlobalManager::GetClassAttributes(const std::wstring& name) {
    auto it = S().classes.find(name);
    return it == S().classes.end() ? std::wstring() : it->second;
}

void GlobalManager::AddTextColor(const std::wstring& name, const std::wstring& value) {
    S().colors[name] = value;
}

QColor GlobalManager::GetTextColor(const std::wstring& nameOrValue) {
    std::wstring value = nameOrValue;
    // A name is looked up once; a value that is not a known name is parsed as it stands.
    auto it = S().colors.find(nameOrValue);
    if (it != S().colors.end()) {
        value = it->second;
    }
    // Nine characters are read as hex ARGB: "#80FF0000" gives red at alpha 0x80.
    if (value.size() == 9 && value[0] == L'#') {  // #AARRGGBB
        bool ok = false;
        const uint argb = QString::fromStdWString(value.substr(1)).toUInt(&ok, 16);
        return ok ? QColor::fromRgba(argb) : QColor();
    }
    // Seven characters are handed to QColor as #RRGGBB, which is fully opaque.
    if (value.size() == 7 && value[0] == L'#') {
        return QColor(QString::fromStdWString(value));
    }
    // Any other form gives an invalid colour, which PaintBkColor skips.
    return QColor();
}

std::wstring GlobalManager::GetDefaultTextColor() {
    auto it = S().colors.find(L"textdefaultcolor");
    return it == S().colors.end() ? L"#FF000000" : it->second;
}

bool GlobalManager::IsUseZip() {
    return S().zip != nullptr;
}

std::optional<std::vector<std::uint8_t>> GlobalManager::GetSkinFileBytes(const std::wstring& relativePath) {
    // Every skin file lives under the theme root, in the archive as in the folder.
    const std::wstring path = S().themeRoot + Slashes(relativePath);
    if (S().zip) {
        // Archive paths are UTF-8, while disk paths also get the resource folder as prefix.
        return S().zip->ReadFile(zu::platform::wideToUtf8(path));
    }
    QFile file(QString::fromStdWString(S().resourcePath + path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

std::shared_ptr<const QImage> GlobalManager::GetImage(const std::wstring& relativePath) {
    const std::wstring path = Slashes(relativePath);
    auto it = S().images.find(path);
    if (it != S().images.end()) {
        return it->second;
    }
    // A path that failed once returns null at once, without reading it again.
    if (S().badImages.count(path)) {
        return nullptr;
    }
    const auto bytes = GetSkinFileBytes(path);
    std::shared_ptr<QImage> image;
    if (bytes) {
        image = std::make_shared<QImage>();
        if (!image->loadFromData(bytes->data(), int(bytes->size()))) {
            image.reset();
        }
    }
    if (!image) {
        // The warning tells apart a missing file and one that could not be decoded, and each is
        // logged once per path until the caches are cleared.
        UI_LOG(spdlog::level::warn, "ui::GlobalManager::GetImage", "image {} {}",
               zu::platform::wideToUtf8(path), bytes ? "cannot be decoded; skipped" : "is missing; skipped");
        S().badImages.insert(path);
        return nullptr;
    }
    // Callers share the cached image through its shared pointer.
    S().images.emplace(path, image);
    return image;
}

double GlobalManager::GetDpiScale() {
    return 1.0;
}

}  // namespace ui
