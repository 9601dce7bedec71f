/*
 * Implements the atomic replace by handing all of it to the platform helper, then turning a
 * nonzero error number into a Write result with its text.
 */
#include "launcher/update/transfer/atomic_file.h"

#include <cstring>

#include "platform/regular_file.h"

namespace zu {

ReplaceFileResult replaceFileAtomically(const std::filesystem::path& target, const std::string& content) {
    if (const int error = platform::replaceFile(target, content, 0644))
        return {ReplaceFileResult::Stage::Write, "replace " + target.string() + ": " + std::strerror(error)};
    return {};
}

}  // namespace zu
