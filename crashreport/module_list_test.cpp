/*
 * Tests the module list against the running test process and against fixed inputs: the debug id
 * conversion on known build ids, the program and C library entries compared with what readelf and
 * dladdr report for the same files, and the JSON member parsed back with nlohmann::json. Two
 * helpers read a file's build id through a readelf pipe and test whether an address lies inside a
 * module's image.
 */
#include "crashreport/module_list.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace zu::crashreport {
namespace {

// The build id that binutils reads from the file, "" when none.
std::string buildIdByReadelf(const std::string& path) {
    // Runs readelf on the path and captures its notes output; stderr is discarded, so a file
    // readelf cannot read gives no marker and an empty id.
    const std::string command = "readelf -n '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    pclose(pipe);
    const std::string marker = "Build ID: ";
    const size_t at = output.find(marker);
    if (at == std::string::npos)
        return {};
    // Takes the rest of the first "Build ID: " line, without its newline.
    return output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
}

bool contains(const LoadedModule& module, const void* address) {
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    // Half-open range: an address equal to imageAddress + imageSize lies past the image.
    return value >= module.imageAddress && value < module.imageAddress + module.imageSize;
}

TEST(ModuleList, DebugIdsOfBuildIds) {
    struct Case {
        const char* buildId;
        const char* debugId;
    } cases[] = {
        {"b5381a457906d279073822a5ceb24c4bfef94ddb", "451a38b5-0679-79d2-0738-22a5ceb24c4b"},
        {"B5381A457906D279073822A5CEB24C4B", "451a38b5-0679-79d2-0738-22a5ceb24c4b"},
        {"0102030405", "04030201-0005-0000-0000-000000000000"},  // short ids are zero-padded
        {"", ""},
        {"xyz0", ""},
        {"abc", ""},
    };
    // In the short case the bytes 01 02 03 04 reverse to 04030201, then 05 and a padding 00
    // reverse to 0005; upper-case input gives the same lower-case id, while an empty id, a non-hex
    // one and an odd digit count all give "".
    for (const auto& c : cases)
        EXPECT_EQ(debugIdFromBuildId(c.buildId), c.debugId) << c.buildId;
}

TEST(ModuleList, ProgramAndLibrariesWithTheirBuildIds) {
    const std::vector<LoadedModule> modules = loadedModules();
    ASSERT_GE(modules.size(), 2u);

    char self[PATH_MAX] = {};
    // readlink adds no terminator; the zeroed buffer and the size minus one keep self terminated.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(modules[0].path, self);
    // The test expects loadedModules to be linked into the program, so its own address must fall
    // inside modules[0].
    EXPECT_TRUE(contains(modules[0], reinterpret_cast<const void*>(&loadedModules)));
    EXPECT_EQ(modules[0].buildId, buildIdByReadelf(self));
    EXPECT_FALSE(modules[0].buildId.empty());

    // The C library: found by an address inside it, named by its file, same build as on disk.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&fopen), &info), 0);
    const LoadedModule* libc = nullptr;
    // Keeps the last module whose range holds fopen; finding none fails the assertion below.
    for (const auto& module : modules)
        if (contains(module, reinterpret_cast<const void*>(&fopen)))
            libc = &module;
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(libc->path, info.dli_fname);
    // The base that dladdr reports for the library must match the image address the module list
    // computed.
    EXPECT_EQ(libc->imageAddress, reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    EXPECT_EQ(libc->buildId, buildIdByReadelf(info.dli_fname));
}

TEST(ModuleList, DebugImagesMemberIsTheEventsDebugMeta) {
    const std::vector<LoadedModule> modules = {
        {"/opt/game/Launcher.exe", 0x55d0c0000000, 0x21000, "b5381a457906d279073822a5ceb24c4bfef94ddb"},
        {"/lib/没有.so", 0x7f0000001000, 4096, ""},
    };
    // debugImagesMember returns a member, not an object, so braces are added before parsing it.
    const auto event = nlohmann::json::parse("{" + debugImagesMember(modules) + "}");
    const auto& images = event.at("debug_meta").at("images");
    ASSERT_EQ(images.size(), 2u);
    // image_addr is a hex string while image_size is a plain number, and code_id is the build id
    // as given.
    EXPECT_EQ(images[0], nlohmann::json({{"type", "elf"},
                                         {"code_file", "/opt/game/Launcher.exe"},
                                         {"image_addr", "0x55d0c0000000"},
                                         {"image_size", 0x21000},
                                         {"debug_id", "451a38b5-0679-79d2-0738-22a5ceb24c4b"},
                                         {"code_id", "b5381a457906d279073822a5ceb24c4bfef94ddb"}}));
    EXPECT_EQ(images[1]["code_file"], "/lib/没有.so");
    // A module with an empty build id gets no debug_id key at all.
    EXPECT_FALSE(images[1].contains("debug_id"));
}

}  // namespace
}  // namespace zu::crashreport
