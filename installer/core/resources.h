#pragma once
// Resources compiled into the plug-in, found by (type, id) as the system's resource functions
// find them in a module: the JSON configuration (101), the skin archive ("THEME", 102), the fonts
// ("TTF_FONT", 103 and 105) and the icon (104). The build adds them with zu_installer_resource
// (installer/core/resources.cmake); each lands in the module that holds this code.
#include <optional>
#include <string>
#include <string_view>

namespace zu::installer {

// One compiled-in resource; the generated entries lie side by side in one linker section.
struct ResourceEntry {
    const char* type;
    int id;
    const unsigned char* begin;
    const unsigned char* end;
};

// Returns the bytes of the resource (type compared exactly, as the build named it), or nothing
// when this module has no such resource. The bytes live as long as the module. No I/O; any thread.
std::optional<std::string_view> FindResource(std::string_view type, int id);

// Test seam: from now on FindResource(type, id) answers `bytes` (nothing: "no such resource")
// instead of the compiled-in resource. Any thread; not while another thread reads that resource.
void SetResourceOverrideForTesting(std::string_view type, int id, std::optional<std::string> bytes);
// Drops every override. Any thread.
void ClearResourceOverridesForTesting();

}  // namespace zu::installer

// Used by the generated entry files only. The entry has C linkage so its name stays plain; GCC
// leaves objects in a section of their own out of the address sanitizer's padding.
#define ZU_INSTALLER_RESOURCE_ENTRY(name, type, id, begin, end)                                             \
    extern "C" {                                                                                            \
    __attribute__((used, section("zu_installer_resources"),                                                 \
                   aligned(sizeof(void*)))) ::zu::installer::ResourceEntry name##_entry = {type, id, begin, \
                                                                                           end};            \
    }
