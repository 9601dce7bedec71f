/*
 * Computes where an interrupted download resumes: the count recorded in the ".dwn" file beside the
 * data file, capped at the data file's size on disk and at fileSize when positive; any missing or
 * invalid piece gives 0.
 */
#include "launcher/update/resume_offset.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "launcher/foundation/file_util.h"

namespace zu {

int64_t resumeOffset(const std::wstring& dataPath, int64_t fileSize) {
    if (dataPath.empty()) return 0;
    std::ifstream record(toFsPath(dataPath + L".dwn"), std::ios::binary);
    if (!record) return 0;
    int64_t recorded = 0;
    if (!(record >> recorded) || recorded <= 0) return 0;

    std::error_code ec;
    const std::uintmax_t onDisk = std::filesystem::file_size(toFsPath(dataPath), ec);
    if (ec) return 0;
    // Example: recorded 900, 600 on disk and fileSize 500 give 500.
    int64_t offset = std::min<int64_t>(recorded, static_cast<int64_t>(onDisk));
    if (fileSize > 0) offset = std::min(offset, fileSize);
    return offset;
}

}  // namespace zu
