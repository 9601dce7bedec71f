#include "installer/install/install_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <vector>

#include "installer/core/log.h"
#include "installer/core/util.h"

namespace zu::installer {

namespace {

constexpr char kStagingPrefix[] = ".zu-install-";
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::mutex g_faultMutex;
InstallFolder::FaultFunction g_fault;

int fault(const char* step, const std::string& name) {
    InstallFolder::FaultFunction hook;
    {
        std::lock_guard<std::mutex> lock(g_faultMutex);
        hook = g_fault;
    }
    return hook ? hook(step, name) : 0;
}

// The names in the folder open at fd, without "." and ".."; false with errno set when it cannot
// be read.
bool listNames(int fd, std::vector<std::string>& names) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    ::lseek(copy, 0, SEEK_SET);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int error = errno;
        ::close(copy);
        errno = error;
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

bool removeEntry(int folderFd, const std::string& name);

bool removeContents(int fd) {
    std::vector<std::string> names;
    bool ok = listNames(fd, names);
    for (const std::string& name : names)
        ok = removeEntry(fd, name) && ok;
    return ok;
}

// Removes the entry with everything below it; a link goes as itself.
bool removeEntry(int folderFd, const std::string& name) {
    if (::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR)
        return false;
    const int fd = ::openat(folderFd, name.c_str(), kFolderFlags);
    if (fd < 0)  // it changed meanwhile: take it as what it is now
        return errno == ENOENT ||
               ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(folderFd, name.c_str(), 0) == 0);
    const bool ok = removeContents(fd);
    ::close(fd);
    return (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

int renameEntry(int fromFd, const std::string& name, int toFd, unsigned flags) {
    if (const int error = fault("rename", name)) {
        errno = error;
        return -1;
    }
    return ::renameat2(fromFd, name.c_str(), toFd, name.c_str(), flags);
}

// One change of the move, kept so it can be undone.
struct Step {
    enum class Kind { Moved, Exchanged, Merged };
    std::string name;
    Kind kind = Kind::Moved;
    std::vector<Step> inner;  // Merged: the changes inside the folder
};

// Puts the entry in place: a move when nothing stands there, else an exchange with what does
// (a file, a link, a folder where the package has a file). An entry that appears or goes
// meanwhile is taken as it comes.
int placeEntry(int fromFd, int toFd, const std::string& name, std::vector<Step>& done) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (renameEntry(fromFd, name, toFd, RENAME_NOREPLACE) == 0) {
            done.push_back({name, Step::Kind::Moved, {}});
            return 0;
        }
        if (errno != EEXIST)
            return errno;
        if (renameEntry(fromFd, name, toFd, RENAME_EXCHANGE) == 0) {
            done.push_back({name, Step::Kind::Exchanged, {}});
            return 0;
        }
        if (errno != ENOENT)
            return errno;
    }
    return EAGAIN;
}

// Whether a failed open found something other than a folder (or nothing), rather than failing.
bool notAFolder(int error) {
    return error == ENOTDIR || error == ELOOP || error == ENOENT;
}

int moveEntries(int fromFd, int toFd, std::vector<Step>& done) {
    std::vector<std::string> names;
    if (!listNames(fromFd, names))
        return errno;
    for (const std::string& name : names) {
        // A folder on both sides, neither a link: merged entry by entry.
        const int from = ::openat(fromFd, name.c_str(), kFolderFlags);
        if (from < 0 && !notAFolder(errno))
            return errno;
        if (from >= 0) {
            const int to = ::openat(toFd, name.c_str(), kFolderFlags);
            if (to < 0 && !notAFolder(errno)) {
                const int error = errno;
                ::close(from);
                return error;
            }
            if (to >= 0) {
                done.push_back({name, Step::Kind::Merged, {}});
                const int error = moveEntries(from, to, done.back().inner);
                ::close(to);
                ::close(from);
                if (error != 0)
                    return error;
                continue;
            }
            ::close(from);
        }
        if (const int error = placeEntry(fromFd, toFd, name, done))
            return error;
    }
    return 0;
}

void undo(int fromFd, int toFd, const std::vector<Step>& done) {
    for (auto step = done.rbegin(); step != done.rend(); ++step) {
        const char* name = step->name.c_str();
        int rc = 0;
        switch (step->kind) {
            case Step::Kind::Moved:
                rc = ::renameat2(toFd, name, fromFd, name, RENAME_NOREPLACE);
                break;
            case Step::Kind::Exchanged:
                rc = ::renameat2(fromFd, name, toFd, name, RENAME_EXCHANGE);
                break;
            case Step::Kind::Merged: {
                const int from = ::openat(fromFd, name, kFolderFlags);
                const int to = ::openat(toFd, name, kFolderFlags);
                if (from >= 0 && to >= 0)
                    undo(from, to, step->inner);
                else
                    rc = -1;
                if (from >= 0)
                    ::close(from);
                if (to >= 0)
                    ::close(to);
                break;
            }
        }
        if (rc != 0)
            ZU_LOG_ERROR << "InstallFolder: cannot put back " << step->name << ", errno=" << errno;
    }
}

}  // namespace

int OpenFolderBeneath(int folderFd, const std::string& relative) {
    int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    size_t begin = 0;
    while (fd >= 0 && begin <= relative.size()) {
        const size_t end = std::min(relative.find_first_of("/\\", begin), relative.size());
        const std::string name = relative.substr(begin, end - begin);
        begin = end + 1;
        if (name.empty() || name == ".")
            continue;
        const int next = name == ".." ? (errno = EPERM, -1) : ::openat(fd, name.c_str(), kFolderFlags);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

std::unique_ptr<InstallFolder> InstallFolder::Open(const std::wstring& path) {
    const int fd = ::open(zu::util::NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<InstallFolder>(new InstallFolder(fd));
}

InstallFolder::~InstallFolder() {
    if (m_stagingFd >= 0)
        ::close(m_stagingFd);
    ::close(m_fd);
}

bool InstallFolder::IsAt(const std::wstring& path) const {
    struct stat mine {};
    struct stat named {};
    return ::fstat(m_fd, &mine) == 0 && ::stat(zu::util::NativePath(path).c_str(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void InstallFolder::RemoveStaleStaging() {
    std::vector<std::string> names;
    listNames(m_fd, names);
    for (const std::string& name : names) {
        if (name.rfind(kStagingPrefix, 0) != 0 || name == m_stagingName)
            continue;
        // Only a folder of this account that no live run holds.
        const int fd = ::openat(m_fd, name.c_str(), kFolderFlags);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ZU_LOG_WARN << "InstallFolder: removing " << name << ", left by an earlier run";
            removeContents(fd);
            ::unlinkat(m_fd, name.c_str(), AT_REMOVEDIR);
        }
        ::close(fd);
    }
}

bool InstallFolder::CreateStaging() {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string name = kStagingPrefix + std::string(suffix);
        if (const int error = fault("mkdir", name)) {
            errno = error;
            return false;
        }
        if (::mkdirat(m_fd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const int fd = ::openat(m_fd, name.c_str(), kFolderFlags);
        struct stat st {};
        // Ours only if it is the folder just made, and nobody else may write in it (the mode also
        // limits what an inherited access list would grant).
        if (fd < 0 || ::fchmod(fd, 0700) != 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
            ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = fd < 0 ? errno : EPERM;
            if (fd >= 0)
                ::close(fd);
            errno = error;
            return false;
        }
        m_stagingFd = fd;
        m_stagingName = name;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool InstallFolder::StagingHoldsFile(const std::string& relative) const {
    const size_t slash = relative.find_last_of("/\\");
    const int folder =
        OpenFolderBeneath(m_stagingFd, slash == std::string::npos ? "" : relative.substr(0, slash));
    if (folder < 0)
        return false;
    struct stat st {};
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const bool file = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    ::close(folder);
    return file;
}

int InstallFolder::MoveStagingIn() {
    std::vector<Step> done;
    const int error = moveEntries(m_stagingFd, m_fd, done);
    if (error != 0) {
        ZU_LOG_ERROR << "InstallFolder: moving into place failed, errno=" << error << "; putting back";
        undo(m_stagingFd, m_fd, done);
    }
    return error;
}

void InstallFolder::RemoveStaging() {
    if (m_stagingFd < 0)
        return;
    removeContents(m_stagingFd);
    // By name, only while the name still leads to our folder.
    struct stat mine {};
    struct stat named {};
    if (::fstat(m_stagingFd, &mine) == 0 &&
        ::fstatat(m_fd, m_stagingName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        ::unlinkat(m_fd, m_stagingName.c_str(), AT_REMOVEDIR);
    ::close(m_stagingFd);
    m_stagingFd = -1;
    m_stagingName.clear();
}

void InstallFolder::SetFaultForTesting(FaultFunction hook) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_fault = std::move(hook);
}

}  // namespace zu::installer
