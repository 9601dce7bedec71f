#pragma once
// File version information of executables: the version resource of a PE32 or PE32+ file
// (RT_VERSION), or of an ELF program or library of this project, which carries the same bytes
// in its section ".rsrc_version" (see zu_embed_version_resource in file_version.cmake).
// Stands in for the system's GetFileVersionInfo; queries go through VersionResource.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/image_source.h"
#include "platform/version_resource.h"

namespace zu::platform {

// The ELF section that holds the version resource.
inline constexpr const char* kVersionResourceSection = ".rsrc_version";

// Why no version information could be read; the values are the system's error numbers, so
// callers can log them the way the system would report them.
enum class FileVersionError : std::uint32_t {
    None = 0,
    FileNotFound = 2,             // no such file
    PathNotFound = 3,             // a folder on the path is missing
    AccessDenied = 5,             // cannot be opened (a folder, no rights)
    ReadFault = 30,               // an I/O error while reading
    BadExeFormat = 193,           // neither PE nor ELF, or damaged headers
    ResourceDataNotFound = 1812,  // a version resource that is damaged
    ResourceTypeNotFound = 1813,  // no version resource at all
};

struct FileVersionRead {
    std::optional<VersionResource> resource;
    FileVersionError error = FileVersionError::None;  // set when `resource` is empty
};

// Reads the version resource of the file at `utf8Path`. Does I/O; any thread.
FileVersionRead readFileVersion(const std::string& utf8Path);

// The same from an open image (PE or ELF). May do I/O; one thread at a time per source.
FileVersionRead readFileVersion(const ImageSource& image);

// Test seam: replaces what readFileVersion(path) does, process-wide, until reset with an empty
// function. Call while no other thread reads version information.
using FileVersionReader = std::function<FileVersionRead(const std::string& utf8Path)>;
void setFileVersionReaderForTesting(FileVersionReader reader);

}  // namespace zu::platform
