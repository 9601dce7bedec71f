#include "launcher/update/transfer/atomic_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace zu {
namespace {

std::string errnoText(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, const std::string& content) {
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The rename is only durable once the folder entry itself reaches the disk.
void syncParentFolder(const std::filesystem::path& target) {
    const auto parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

ReplaceFileResult replaceFileAtomically(const std::filesystem::path& target, const std::string& content) {
    using Stage = ReplaceFileResult::Stage;
    std::filesystem::path temp = target;
    temp += ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return {Stage::Open, errnoText("open", temp)};

    std::string failure;
    if (!writeAll(fd, content)) {
        failure = errnoText("write", temp);
    } else if (::fsync(fd) != 0) {
        failure = errnoText("fsync", temp);
    }
    if (::close(fd) != 0 && failure.empty())
        failure = errnoText("close", temp);
    if (failure.empty() && ::rename(temp.c_str(), target.c_str()) != 0) {
        failure = errnoText("rename", target);
    }
    if (!failure.empty()) {
        ::unlink(temp.c_str());
        return {Stage::Write, failure};
    }
    syncParentFolder(target);
    return {};
}

}  // namespace zu
