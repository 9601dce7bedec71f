#pragma once
// The modules (program and shared libraries) loaded into this process, as a crash server needs
// them to symbolicate the bare addresses of a crash report: where each one was loaded, how
// large it is and which build it is.
#include <cstdint>
#include <string>
#include <vector>

namespace zu::crashreport {

struct LoadedModule {
    std::string path;             // the file it was loaded from (UTF-8)
    std::uintptr_t imageAddress;  // lowest address of its loaded segments
    std::uint64_t imageSize;      // bytes from imageAddress to the end of its last segment
    std::string buildId;          // GNU build id, lower-case hex; empty when it has none
};

// Returns the loaded modules, the program first. Reads the process's link map and
// /proc/self/exe; allocates: any thread, never inside a signal handler.
std::vector<LoadedModule> loadedModules();

// Returns the debug identifier of a build id as crash servers expect it for ELF files: its first
// 16 bytes (zero-padded) as a UUID whose first three fields are read little-endian; "" for an
// empty or malformed build id. Pure.
std::string debugIdFromBuildId(const std::string& buildIdHex);

// Returns the event member `"debug_meta":{"images":[...]}` listing `modules` as ELF images
// (code_file, image_addr, image_size, debug_id, code_id). Pure.
std::string debugImagesMember(const std::vector<LoadedModule>& modules);

}  // namespace zu::crashreport
