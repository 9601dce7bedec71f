/*
 * Reads a version resource either from a path or from an image that is already open. The path
 * overload first checks a process-wide test seam. If no seam is set, it opens the file, turns a
 * failed open's errno into a FileVersionError, and passes the source on to the image overload. The
 * image overload tries PE first and then ELF, reads at most 0xFFFF bytes of the resource or
 * section, and parses them. Each way of failing ends as a single error value.
 */
#include "platform/file_version.h"

#include <cerrno>
#include <mutex>

#include "platform/elf_image.h"
#include "platform/image_source.h"
#include "platform/pe_image.h"

namespace zu::platform {

namespace {

// The root block's length field is 16-bit: nothing past 64 KiB can belong to it.
constexpr std::size_t kMaxVersionResource = 0xFFFF;
// The resource name asked for together with the version type in the PE lookup.
constexpr std::uint32_t kVersionResourceName = 1;

// The seam and its lock are function-local statics, so they exist before first use whatever order
// static initialisation runs in.
std::mutex& seamMutex() {
    static std::mutex mutex;
    return mutex;
}

FileVersionReader& seam() {
    static FileVersionReader reader;
    return reader;
}

FileVersionRead failure(FileVersionError error) {
    return {std::nullopt, error};
}

// Precondition: `bytes` holds a value, which both callers check first. Bytes that
// VersionResource::parse rejects report ResourceDataNotFound, the damaged-resource error.
FileVersionRead fromBytes(std::optional<std::vector<std::uint8_t>> bytes) {
    auto resource = VersionResource::parse(std::move(*bytes));
    if (!resource)
        return failure(FileVersionError::ResourceDataNotFound);
    return {std::move(resource), FileVersionError::None};
}

// Any errno not listed, including 0, reports ReadFault.
FileVersionError fromErrno(int error) {
    switch (error) {
        case ENOENT:
            return FileVersionError::FileNotFound;
        case ENOTDIR:
            return FileVersionError::PathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return FileVersionError::AccessDenied;
        default:
            return FileVersionError::ReadFault;
    }
}

}  // namespace

FileVersionRead readFileVersion(const ImageSource& image) {
    if (auto pe = PeImage::open(image)) {
        PeImage::ResourceError why = PeImage::ResourceError::None;
        auto bytes =
            pe->readResource(PeImage::kResourceTypeVersion, kVersionResourceName, kMaxVersionResource, &why);
        if (bytes)
            return fromBytes(std::move(bytes));
        // No resource table, no matching type or no matching name all mean there is no version
        // resource; any other reason means one exists but could not be read.
        switch (why) {
            case PeImage::ResourceError::NoResources:
            case PeImage::ResourceError::TypeNotFound:
            case PeImage::ResourceError::NameNotFound:
                return failure(FileVersionError::ResourceTypeNotFound);
            default:
                return failure(FileVersionError::ResourceDataNotFound);
        }
    }
    if (auto elf = ElfImage::open(image)) {
        ElfImage::SectionError why = ElfImage::SectionError::None;
        auto bytes = elf->readSection(kVersionResourceSection, kMaxVersionResource, &why);
        if (bytes)
            return fromBytes(std::move(bytes));
        // Only a missing section counts as "no version resource"; any other reason, such as a
        // damaged section table, reports BadExeFormat.
        return failure(why == ElfImage::SectionError::NotFound ? FileVersionError::ResourceTypeNotFound
                                                               : FileVersionError::BadExeFormat);
    }
    // Neither a PE nor an ELF header was recognised, as with a text file or an empty one.
    return failure(FileVersionError::BadExeFormat);
}

FileVersionRead readFileVersion(const std::string& utf8Path) {
    // The seam is copied under the lock and called outside it, so a fake runs without holding the
    // mutex and may itself call setFileVersionReaderForTesting.
    FileVersionReader fake;
    {
        std::lock_guard<std::mutex> lock(seamMutex());
        fake = seam();
    }
    if (fake)
        return fake(utf8Path);
    // An empty path fails as FileNotFound without touching the file system.
    if (utf8Path.empty())
        return failure(FileVersionError::FileNotFound);
    int error = 0;
    auto file = FileImageSource::open(utf8Path, &error);
    if (!file)
        return failure(fromErrno(error));
    return readFileVersion(*file);
}

void setFileVersionReaderForTesting(FileVersionReader reader) {
    std::lock_guard<std::mutex> lock(seamMutex());
    seam() = std::move(reader);
}

}  // namespace zu::platform
