/*
 * Looks up compiled-in resources by (type, id). FindResource first consults a mutex-guarded
 * override map that only the test seams fill, then scans the linker section between the start and
 * stop symbols. An override value of nothing hides the compiled-in resource.
 */
#include "installer/core/resources.h"

#include <map>
#include <mutex>
#include <utility>

// The linker marks the bounds of the section that holds every entry of this module; a module
// without resources has neither symbol.
extern "C" {
// Weak references become null when the module has no such section, which FindResource checks
// before scanning.
extern zu::installer::ResourceEntry __start_zu_installer_resources[]
    __attribute__((weak, visibility("hidden")));
extern zu::installer::ResourceEntry __stop_zu_installer_resources[]
    __attribute__((weak, visibility("hidden")));
}

namespace zu::installer {
namespace {

struct Overrides {
    std::mutex mutex;
    // Key is (type, id); a value of nothing means "no such resource" even if one is compiled in.
    std::map<std::pair<std::string, int>, std::optional<std::string>> byKey;
};

// The map is heap-allocated and never freed, so it is never destroyed.
Overrides& overrides() {
    static Overrides* o = new Overrides;  // outlives every static destructor that may log
    return *o;
}

}  // namespace

std::optional<std::string_view> FindResource(std::string_view type, int id) {
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        // An empty map skips building a std::string key in the usual case.
        if (!o.byKey.empty()) {
            const auto it = o.byKey.find({std::string(type), id});
            if (it != o.byKey.end()) {
                if (!it->second)
                    return std::nullopt;
                // The view points into the string held by the map, so it stays valid only until
                // that override is replaced or cleared.
                return std::string_view(*it->second);
            }
        }
    }
    if (!__start_zu_installer_resources || !__stop_zu_installer_resources)
        return std::nullopt;
    // Linear scan of the entries in link order; the first entry with that id and exactly equal
    // type (case-sensitive) wins.
    for (const ResourceEntry* e = __start_zu_installer_resources; e != __stop_zu_installer_resources; ++e) {
        if (e->id == id && type == e->type)
            return std::string_view(reinterpret_cast<const char*>(e->begin),
                                    static_cast<size_t>(e->end - e->begin));
    }
    return std::nullopt;
}

void SetResourceOverrideForTesting(std::string_view type, int id, std::optional<std::string> bytes) {
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.byKey[{std::string(type), id}] = std::move(bytes);
}

void ClearResourceOverridesForTesting() {
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.byKey.clear();
}

}  // namespace zu::installer
