#include "launcher/update/transfer/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/regular_file.h"

namespace zu {

ReplaceFileResult replaceFileAtomically(const std::filesystem::path& target, const std::string& content) {
    if (const int error = platform::replaceFile(target, content, 0644))
        return {ReplaceFileResult::Stage::Write, "replace " + target.string() + ": " + std::strerror(error)};
    return {};
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t limit) {
    const platform::UniqueFd fd = platform::openRegularFile(path, O_RDONLY);
    if (!fd)
        return std::nullopt;
    constexpr size_t kChunk = 64 * 1024;
    std::string text;
    while (text.size() < limit) {
        const size_t filled = text.size();
        text.resize(filled + std::min(kChunk, limit - filled));
        const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) {
            text.resize(filled);
            continue;
        }
        if (n < 0)
            return std::nullopt;
        text.resize(filled + static_cast<size_t>(n));
        if (n == 0)
            break;
    }
    return text;
}

}  // namespace zu
