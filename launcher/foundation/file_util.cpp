#include "launcher/foundation/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/regular_file.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace zu {
namespace {

std::mutex g_freeSpaceMutex;
FreeSpaceQuery g_freeSpaceQuery;
std::atomic<int> g_copyErrorForTesting{0};

std::optional<std::uint64_t> systemFreeSpace(const fs::path& folder) {
    std::error_code ec;
    const fs::space_info info = fs::space(folder, ec);
    if (ec)
        return std::nullopt;
    return info.available;
}

std::optional<std::uint64_t> queryFreeSpace(const fs::path& folder) {
    FreeSpaceQuery query;
    {
        std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
        query = g_freeSpaceQuery;
    }
    return query ? query(folder) : systemFreeSpace(folder);
}

// The download target usually does not exist yet; its space is that of the file system
// that will hold it, i.e. of its nearest existing ancestor.
std::optional<fs::path> nearestExistingAncestor(fs::path path) {
    std::error_code ec;
    path = fs::absolute(path, ec);
    if (ec)
        return std::nullopt;
    for (;;) {
        if (fs::exists(fs::status(path, ec)))
            return path;
        if (!path.has_relative_path())
            return std::nullopt;
        path = path.parent_path();
    }
}

// Copies through a loop of our own: library copies report a copy cut short by a full disk as a
// generic I/O error, and the caller needs the real cause. The source may be a name planted in a
// folder other accounts write: only a regular file is read, never through a link or from a
// FIFO. The copy is a new file under the destination's name, so a link or FIFO planted there is
// replaced, never written through. Returns 0 or the system error number; `failedAt` tells which
// side failed.
int copyContents(const fs::path& source, const fs::path& destination, CopyFailure& failedAt) {
    failedAt = CopyFailure::Source;
    const platform::UniqueFd in = platform::openRegularFile(source, O_RDONLY);
    if (!in)
        return errno;
    struct stat from {};
    if (::fstat(in.get(), &from) != 0)
        return errno;
    failedAt = CopyFailure::Destination;
    // Set-id bits never travel from a downloaded file into the game.
    const mode_t mode = from.st_mode & 0777;
    platform::UniqueFd out = platform::createFreshFile(destination, mode);
    if (!out)
        return errno;
    // The mode given at creation is cut by the umask.
    if (::fchmod(out.get(), mode) != 0)
        return errno;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failedAt = CopyFailure::Source;
            return errno;  // a read error is no end of file: never install a prefix
        }
        if (n == 0)
            break;
        if (const int error = platform::writeAll(out.get(), buffer.data(), static_cast<size_t>(n)))
            return error;
    }
    // Some file systems tell of a full disk only when the file is closed.
    return ::close(out.release()) == 0 ? 0 : errno;
}

}  // namespace

fs::path toFsPath(const std::wstring& path) {
    return fs::path(platform::wideToUtf8(path));
}

fs::path toFsPath(const QString& path) {
    return fs::path(path.toStdString());
}

bool copyFile(const std::wstring& source, const std::wstring& destination, int* systemError,
              CopyFailure* failedAt) {
    int error = g_copyErrorForTesting.load();
    CopyFailure side = CopyFailure::Destination;
    bool copied = false;
    if (!error && !source.empty() && !destination.empty()) {
        error = copyContents(toFsPath(source), toFsPath(destination), side);
        copied = error == 0;
    }
    if (systemError)
        *systemError = copied ? 0 : error;
    if (failedAt)
        *failedAt = copied ? CopyFailure::None : side;
    return copied;
}

int replaceFileKeepingMode(const fs::path& path, const std::string& content) {
    struct stat old {};
    const mode_t mode =
        ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 0777) : 0644;
    return platform::replaceFile(path, content, mode);
}

void setCopyFileErrorForTesting(int error) {
    g_copyErrorForTesting.store(error);
}

bool createDirectoryRecursive(const std::wstring& folder) {
    if (folder.empty())
        return false;
    std::error_code ec;
    return fs::create_directories(toFsPath(folder), ec) && !ec;
}

bool hasEnoughSpace(const std::wstring& path, std::uint64_t bytes) {
    if (path.empty())
        return false;
    const std::optional<fs::path> folder = nearestExistingAncestor(toFsPath(path));
    if (!folder)
        return false;
    const std::optional<std::uint64_t> available = queryFreeSpace(*folder);
    return available && bytes < *available;
}

void setFreeSpaceQueryForTesting(FreeSpaceQuery query) {
    std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
    g_freeSpaceQuery = std::move(query);
}

std::wstring toNativePath(const std::wstring& path) {
    std::wstring native = path;
    for (wchar_t& c : native) {
        if (c == L'\\')
            c = L'/';
    }
    return native;
}

std::wstring utf8ToWide(const std::string& text) {
    return platform::utf8ToWide(text);
}

std::string wideToUtf8(const std::wstring& text) {
    return platform::wideToUtf8(text);
}

bool isPlainName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(u'\0'));
}

QString getUserProfileDir() {
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (!profile.isEmpty())
        return profile;
    const QStringList homes = QStandardPaths::standardLocations(QStandardPaths::HomeLocation);
    return homes.isEmpty() ? QString() : homes.first();
}

namespace {

bool removeBelow(const fs::path& folder, const QString& suffix) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return true;  // nothing listed, nothing to remove
    bool ok = true;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code statusError;
        const fs::file_status own = entry.symlink_status(statusError);
        if (statusError)
            continue;
        const bool matches =
            QString::fromStdString(entry.path().filename().string()).endsWith(suffix, Qt::CaseSensitive);
        if (fs::is_symlink(own)) {
            // A link is never walked through (it may lead out of the tree); a link that stands
            // for a matching file is removed itself, which leaves its target alone.
            std::error_code removeError;
            if (matches && fs::is_regular_file(entry.status(statusError)) &&
                !fs::remove(entry.path(), removeError))
                ok = false;
        } else if (fs::is_directory(own)) {
            if (!removeBelow(entry.path(), suffix))
                ok = false;
        } else if (fs::is_regular_file(own) && matches) {
            std::error_code removeError;
            if (!fs::remove(entry.path(), removeError))
                ok = false;
        }
    }
    if (ec)
        ok = false;  // the listing broke off part way
    return ok;
}

}  // namespace

bool removeFilesWithSuffix(const QString& folder, const QString& suffix) {
    return removeBelow(toFsPath(folder), suffix);
}

}  // namespace zu
