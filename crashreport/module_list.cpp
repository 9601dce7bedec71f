#include "crashreport/module_list.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace zu::crashreport {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string hexText(const unsigned char* bytes, size_t length) {
    std::string text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(kHexDigits[bytes[i] >> 4]);
        text.push_back(kHexDigits[bytes[i] & 0xf]);
    }
    return text;
}

std::string addressText(std::uintptr_t address) {
    char text[2 + 2 * sizeof address + 1];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
    return text;
}

std::string programPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Finds the NT_GNU_BUILD_ID note among the module's note segments.
std::string buildIdOf(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE)
            continue;
        const auto* cursor = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
        const unsigned char* end = cursor + segment.p_memsz;
        const auto align = [](size_t n) { return (n + 3) & ~size_t(3); };
        while (cursor + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            std::memcpy(&note, cursor, sizeof note);
            const unsigned char* name = cursor + sizeof note;
            const unsigned char* desc = name + align(note.n_namesz);
            const unsigned char* next = desc + align(note.n_descsz);
            if (next > end)
                break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
                return hexText(desc, note.n_descsz);
            cursor = next;
        }
    }
    return {};
}

int collect(dl_phdr_info* info, size_t, void* data) {
    auto& modules = *static_cast<std::vector<LoadedModule>*>(data);
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        low = std::min<std::uintptr_t>(low, info->dlpi_addr + segment.p_vaddr);
        high = std::max<std::uintptr_t>(high, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
    }
    if (low >= high)
        return 0;
    LoadedModule module;
    // The link map names the program with an empty text.
    module.path = (info->dlpi_name && info->dlpi_name[0]) ? info->dlpi_name : programPath();
    module.imageAddress = low;
    module.imageSize = high - low;
    module.buildId = buildIdOf(info);
    modules.push_back(std::move(module));
    return 0;
}

}  // namespace

std::vector<LoadedModule> loadedModules() {
    std::vector<LoadedModule> modules;
    dl_iterate_phdr(collect, &modules);
    return modules;
}

std::string debugIdFromBuildId(const std::string& buildIdHex) {
    if (buildIdHex.empty() || buildIdHex.size() % 2 != 0 ||
        buildIdHex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return {};
    unsigned char bytes[16] = {};
    for (size_t i = 0; i < 16 && 2 * i < buildIdHex.size(); ++i)
        bytes[i] = static_cast<unsigned char>(std::stoul(buildIdHex.substr(2 * i, 2), nullptr, 16));
    // The first three UUID fields are stored little-endian in the GUID the servers derive.
    std::reverse(bytes, bytes + 4);
    std::reverse(bytes + 4, bytes + 6);
    std::reverse(bytes + 6, bytes + 8);
    const std::string hex = hexText(bytes, 16);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20);
}

std::string debugImagesMember(const std::vector<LoadedModule>& modules) {
    nlohmann::json images = nlohmann::json::array();
    for (const LoadedModule& module : modules) {
        nlohmann::json image = {{"type", "elf"},
                                {"code_file", module.path},
                                {"image_addr", addressText(module.imageAddress)},
                                {"image_size", module.imageSize}};
        if (!module.buildId.empty()) {
            image["debug_id"] = debugIdFromBuildId(module.buildId);
            image["code_id"] = module.buildId;
        }
        images.push_back(std::move(image));
    }
    const nlohmann::json meta = {{"images", images}};
    return "\"debug_meta\":" + meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zu::crashreport
