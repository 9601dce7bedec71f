/*
 * Finds the user's special folders from environment variables, with defaults under the home
 * folder, and stores shortcuts as small JSON files. folderLocation picks the raw location;
 * specialFolderPath normalizes it and rejects one blocked by a file, without creating anything.
 * writeShortcut writes a uniquely named temporary file with createFreshFile and writeDurably, then
 * renames it over the link path; readShortcut parses it back and insists on the format tag.
 */
#include "platform/shell.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/regular_file.h"

namespace zu::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Tag written into every shortcut; readShortcut rejects a document whose format differs.
constexpr char kFormat[] = "zu-shortcut";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one both come out as "", so an empty override counts as
    // unset.
    return v ? v : "";
}

fs::path nativePath(std::string path) {
    for (auto& c : path)
        if (c == '\\')
            c = '/';
    return fs::path(path);
}

// The folder before it is created: override, else the default, "" without a home folder.
fs::path folderLocation(SpecialFolder folder) {
    struct Spec {
        const char* override;
        const char* underHome;
    };
    // Indexed by the enum's value, so the rows must stay in SpecialFolder's order; the two null
    // rows belong to folders handled before the home default.
    static const Spec specs[] = {
        {"ZU_DESKTOP_DIR", "Desktop"},
        {"ZU_PROGRAMS_DIR", nullptr},
        {"ZU_PROGRAM_FILES_DIR", "Program Files"},
        {"ZU_PROGRAM_FILES_X86_DIR", "Program Files (x86)"},
        {"ZU_LOCAL_APPDATA_DIR", "AppData/Local"},
        {"ZU_TEMP_DIR", nullptr},
    };
    const Spec& spec = specs[static_cast<int>(folder)];
    if (const std::string set = env(spec.override); !set.empty())
        return nativePath(set);
    const std::string home = env("HOME");
    if (folder == SpecialFolder::Temp) {
        // Temp follows LocalAppData, override included: with ZU_LOCAL_APPDATA_DIR=/data/local and
        // no ZU_TEMP_DIR it is /data/local/Temp.
        const fs::path local = folderLocation(SpecialFolder::LocalAppData);
        return local.empty() ? fs::path() : local / "Temp";
    }
    if (folder == SpecialFolder::Programs) {
        const std::string data = env("XDG_DATA_HOME");
        if (!data.empty())
            return fs::path(data) / "applications";
        return home.empty() ? fs::path() : fs::path(home) / ".local/share/applications";
    }
    return home.empty() ? fs::path() : fs::path(home) / spec.underHome;
}

}  // namespace

std::string specialFolderPath(SpecialFolder folder) {
    const fs::path path = folderLocation(folder).lexically_normal();
    if (path.empty())
        return "";
    // A lookup creates nothing: whoever writes into the folder creates it. Only a path that can
    // never be a folder (a file on the way) gives nothing.
    std::error_code ec;
    // Walks up to the nearest existing entry: for a missing /home/u/Desktop under an existing
    // /home/u the walk stops at /home/u, and a file there would give "".
    for (fs::path at = path; !at.empty(); at = at.parent_path()) {
        const fs::file_status status = fs::status(at, ec);
        if (fs::exists(status)) {
            if (!fs::is_directory(status))
                return "";
            break;
        }
        if (at == at.parent_path())
            break;
    }
    std::string text = path.string();
    // lexically_normal keeps a trailing separator, as in /home/u/Desktop/, so it is cut here,
    // while a lone "/" root is kept.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool writeShortcut(const std::string& linkPath, const Shortcut& shortcut) {
    const fs::path path = nativePath(linkPath);
    // A path ending in a separator names no file and is refused.
    if (path.filename().empty())
        return false;
    const Json doc{{"format", kFormat},
                   {"version", 1},
                   {"target", shortcut.target},
                   {"arguments", shortcut.arguments},
                   {"workingDirectory", shortcut.workingDirectory},
                   {"description", shortcut.description},
                   {"iconPath", shortcut.iconPath},
                   {"iconIndex", shortcut.iconIndex}};
    const std::string text = doc.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
    fs::path temp = path;
    static std::atomic<unsigned> counter{0};
    // The process id and a per-process counter give each concurrent writer its own temporary name,
    // so createFreshFile never removes another writer's file in progress.
    temp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // Made new, so a link planted under the temporary name is never followed.
    UniqueFd fd = createFreshFile(temp, 0644);
    if (!fd)
        return false;
    if (writeDurably(std::move(fd), text) != 0) {
        std::error_code ec;
        fs::remove(temp, ec);
        return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (!ec)
        return true;
    fs::remove(temp, ec);
    return false;
}

std::optional<Shortcut> readShortcut(const std::string& linkPath) {
    std::ifstream in(nativePath(linkPath), std::ios::binary);
    if (!in)
        return std::nullopt;
    try {
        const Json doc = Json::parse(in);
        if (doc.at("format").get<std::string>() != kFormat)
            return std::nullopt;
        Shortcut s;
        // target is required: a missing or non-string value throws and ends as nullopt, while the
        // other fields fall back to defaults.
        s.target = doc.at("target").get<std::string>();
        s.arguments = doc.value("arguments", "");
        s.workingDirectory = doc.value("workingDirectory", "");
        s.description = doc.value("description", "");
        s.iconPath = doc.value("iconPath", "");
        s.iconIndex = doc.value("iconIndex", 0);
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool deleteShortcut(const std::string& linkPath) {
    const fs::path path = nativePath(linkPath);
    std::error_code ec;
    // When the path does not resolve to a regular file, nothing is removed and false is returned.
    if (!fs::is_regular_file(path, ec))
        return false;
    return fs::remove(path, ec) && !ec;
}

}  // namespace zu::platform
