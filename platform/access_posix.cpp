/*
 * Keeps access grants as multi-string values under one key of the machine hive, with one value per
 * normalised path and one entry per grant. Capitals in a path are escaped in its value name, so
 * paths that differ only in case stay apart. grantAccess merges into the path's own value.
 * accessGrants reads that value, then walks the folders above up to the root and collects the
 * grants whose inheritance flags fit a file or a folder. revokeAccess deletes every value whose
 * decoded path is the target or lies below it, then drops the emptied keys in the same batch;
 * permission bits are not touched.
 */
#include "platform/access.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/text.h"

namespace zu::platform {
namespace {

namespace fs = std::filesystem;

// Grants belong to the machine, like the file system they describe.
constexpr auto kHive = RegistryHive::LocalMachine;
constexpr char kKey[] = "SYSTEM\\ZuPlatform\\AccessGrants";
constexpr char kParentKey[] = "SYSTEM\\ZuPlatform";

// Backslashes become '/', then the path is made absolute and weakly_canonical resolves "." and
// ".." for the part that exists; any error gives an empty path, which every caller treats as
// failure.
fs::path normalPath(std::string path) {
    for (auto& c : path)
        if (c == '\\')
            c = '/';
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
    if (ec)
        return fs::path();
    // A path that no longer exists keeps a trailing separator: "/a/b/" names "/a/b".
    while (!p.has_filename() && p != p.root_path())
        p = p.parent_path();
    return p;
}

// Value names match without regard to case but file names do not: mark capitals with '^'.
std::string valueNameFor(const fs::path& path) {
    std::string name;
    for (char c : path.string()) {
        // Example: "/Game" becomes "/^Game", and a literal "a^b" becomes "a^^b", so
        // pathOfValueName can undo the mapping.
        if ((c >= 'A' && c <= 'Z') || c == '^')
            name.push_back('^');
        name.push_back(c);
    }
    return name;
}

// The inverse of valueNameFor.
fs::path pathOfValueName(const std::string& name) {
    std::string path;
    for (size_t i = 0; i < name.size(); ++i) {
        // A lone '^' at the end has nothing after it to unescape and is kept as it stands.
        if (name[i] == '^' && i + 1 < name.size())
            ++i;
        path.push_back(name[i]);
    }
    return fs::path(path);
}

// Whole components only: "/games/Mist" holds "/games/Mist/a" but not "/games/Mist2".
bool isSameOrBelow(const fs::path& path, const fs::path& folder) {
    // Compares component by component: true when all of folder's components open path, so a path
    // equal to folder also counts.
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// One grant per entry: "<rights hex>|<inheritance>|<trustee>".
std::vector<AccessGrant> readGrants(const Registry& registry, const fs::path& path) {
    std::vector<AccessGrant> grants;
    for (const auto& entry :
         registry.readMultiString(kHive, kKey, valueNameFor(path)).value_or(std::vector<std::string>{})) {
        AccessGrant g;
        unsigned rights = 0, inheritance = 0;
        int consumed = 0;
        // %n stores the characters read up to and including the second '|'; entries that lack
        // either number are skipped. Example: "10000000|3|Users" gives rights 0x10000000,
        // inheritance 3, consumed 11 and trustee "Users".
        if (std::sscanf(entry.c_str(), "%x|%u|%n", &rights, &inheritance, &consumed) < 2 || consumed == 0)
            continue;
        g.rights = rights;
        g.inheritance = inheritance;
        g.trustee = entry.substr(static_cast<size_t>(consumed));
        grants.push_back(std::move(g));
    }
    return grants;
}

}  // namespace

bool grantAccess(const std::string& path, const std::string& trustee, std::uint32_t rights,
                 std::uint32_t inheritance, const Registry& registry) {
    const fs::path target = normalPath(path);
    std::error_code ec;
    // An empty argument is refused outright, whatever normalPath makes of it.
    if (path.empty() || target.empty() || !fs::exists(target, ec))
        return false;
    auto grants = readGrants(registry, target);
    bool merged = false;
    for (auto& g : grants) {
        // Trustees match without regard to ASCII case, so "Users" and "USERS" with the same
        // inheritance merge (0x1 | 0x2 gives 0x3), and the spelling stored first is kept.
        if (asciiLower(g.trustee) == asciiLower(trustee) && g.inheritance == inheritance) {
            g.rights |= rights;
            merged = true;
        }
    }
    if (!merged)
        grants.push_back({trustee, rights, inheritance, false});
    std::vector<std::string> entries;
    for (const auto& g : grants) {
        char head[32];
        // 32 bytes hold the longest head: 8 hex digits, 10 decimal digits, two '|' and the NUL.
        std::snprintf(head, sizeof head, "%x|%u|", g.rights, g.inheritance);
        entries.push_back(head + g.trustee);
    }
    return registry.setMultiString(kHive, kKey, valueNameFor(target), entries) == RegistryStatus::Ok;
}

std::vector<AccessGrant> accessGrants(const std::string& path, const Registry& registry) {
    const fs::path target = normalPath(path);
    if (path.empty() || target.empty())
        return {};
    std::vector<AccessGrant> result = readGrants(registry, target);
    std::error_code ec;
    // A folder takes container-inheriting grants from above and a file takes object-inheriting
    // ones; a path that no longer exists counts as a file.
    const std::uint32_t needed = fs::is_directory(target, ec) ? kContainerInherit : kObjectInherit;
    for (fs::path folder = target.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        for (auto g : readGrants(registry, folder)) {
            if (!(g.inheritance & needed))
                continue;
            g.inherited = true;
            result.push_back(std::move(g));
        }
        // The root is its own parent, so the walk stops here explicitly.
        if (folder == folder.root_path())
            break;
    }
    return result;
}

bool revokeAccess(const std::string& path, const Registry& registry) {
    const fs::path target = normalPath(path);
    if (path.empty() || target.empty())
        return false;
    std::vector<RegistryEdit> edits;
    // Every value is scanned, because paths below the target are found by their decoded names and
    // not by a key prefix.
    for (const auto& value : registry.values(kHive, kKey).value_or(std::vector<RegistryValue>{})) {
        if (isSameOrBelow(pathOfValueName(value.name), target))
            edits.push_back({RegistryEdit::Kind::DeleteValue, kKey, {value.name, RegistryType::None, {}}});
    }
    // Nothing recorded: no commit, so a store without grants is not created by asking.
    if (edits.empty())
        return true;
    // These come after the value deletions, so the grants key and then its parent go only if
    // nothing else is left in them.
    edits.push_back({RegistryEdit::Kind::DeleteKeyIfEmpty, kKey, {}});
    edits.push_back({RegistryEdit::Kind::DeleteKeyIfEmpty, kParentKey, {}});
    return registry.apply(kHive, edits) == RegistryStatus::Ok;
}

}  // namespace zu::platform
