/*
 * Finds where an interrupted download resumes. The path overload reads the ".dwn" count and the
 * data file's size from disk. It hands both to the pure overload, which bounds the count by the
 * two sizes.
 */
#include "launcher/update/transfer/resume_offset.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "launcher/foundation/file_util.h"
#include "launcher/update/transfer/progress_recorder.h"

namespace zu {

int64_t resumeOffset(int64_t recorded, int64_t dataSize, int64_t fileSize) {
    int64_t offset = std::max<int64_t>(recorded, 0);
    if (dataSize >= 0)
        offset = std::min(offset, dataSize);
    // Example: recorded 12000, data 12000 and file 10000 give an offset of 12000, which exceeds
    // 10000, so the result is 0 and the download starts over.
    if (fileSize <= 0 || offset > fileSize)
        return 0;
    return offset;
}

int64_t resumeOffset(const std::wstring& dataPath, int64_t fileSize) {
    if (dataPath.empty())
        return 0;
    const int64_t recorded = ProgressRecorder::readCount(dataPath + utf8ToWide(kRecordSuffix));
    if (recorded <= 0)
        return 0;
    std::error_code ec;
    const std::uintmax_t dataSize = std::filesystem::file_size(toFsPath(dataPath), ec);
    if (ec)
        return 0;
    return resumeOffset(recorded, static_cast<int64_t>(dataSize), fileSize);
}

}  // namespace zu
