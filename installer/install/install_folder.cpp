#include "installer/install/install_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "installer/core/log.h"
#include "installer/core/util.h"

namespace zu::installer {

namespace {

using zu::platform::UniqueFd;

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

// Closes a folder stream and keeps errno, which tells how reading it ended.
struct CloseFolderStream {
    void operator()(DIR* dir) const {
        const int error = errno;
        ::closedir(dir);
        errno = error;
    }
};

// The names in the folder open at fd, without "." and ".."; false with errno set when it cannot
// be read.
bool listNames(int fd, std::vector<std::string>& names) {
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy)
        return false;
    ::lseek(copy.get(), 0, SEEK_SET);
    const std::unique_ptr<DIR, CloseFolderStream> dir(::fdopendir(copy.get()));
    if (!dir)
        return false;
    copy.release();  // the stream holds it now
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    return errno == 0;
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
    const UniqueFd fd(::openat(folderFd, name.c_str(), kFolderFlags));
    if (!fd)  // it changed meanwhile: take it as what it is now
        return errno == ENOENT ||
               ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(folderFd, name.c_str(), 0) == 0);
    const bool ok = removeContents(fd.get());
    return (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

int renameEntry(int fromFd, const std::string& name, int toFd, unsigned flags) {
    if (const int error = fault(flags == RENAME_EXCHANGE ? "exchange" : "rename", name)) {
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

// Moves the entries of the folder open at fromFd into the one open at toFd. `where` is the
// path of that folder below the install folder ("" or ending in '/'), for the log. Returns 0, or
// the errno of the change that failed with `failed` naming its entry.
int moveEntries(int fromFd, int toFd, const std::string& where, std::vector<Step>& done,
                std::string& failed) {
    failed = where;
    std::vector<std::string> names;
    if (!listNames(fromFd, names))
        return errno;
    for (const std::string& name : names) {
        failed = where + name;
        // A folder on both sides, neither a link: merged entry by entry.
        const UniqueFd from(::openat(fromFd, name.c_str(), kFolderFlags));
        if (!from && !notAFolder(errno))
            return errno;
        if (from) {
            const UniqueFd to(::openat(toFd, name.c_str(), kFolderFlags));
            if (!to && !notAFolder(errno))
                return errno;
            if (to) {
                done.push_back({name, Step::Kind::Merged, {}});
                if (const int error =
                        moveEntries(from.get(), to.get(), failed + "/", done.back().inner, failed))
                    return error;
                continue;
            }
        }
        if (const int error = placeEntry(fromFd, toFd, name, done))
            return error;
    }
    return 0;
}

// Undoes the changes `done` made below `where` (as in moveEntries), the last first. A change
// that cannot be undone is logged and the others still are. false when any could not be.
bool undo(int fromFd, int toFd, const std::string& where, const std::vector<Step>& done) {
    bool whole = true;
    for (auto step = done.rbegin(); step != done.rend(); ++step) {
        const std::string path = where + step->name;
        const char* name = step->name.c_str();
        int error = 0;
        switch (step->kind) {
            case Step::Kind::Moved:
                if (::renameat2(toFd, name, fromFd, name, RENAME_NOREPLACE) != 0)
                    error = errno;
                break;
            case Step::Kind::Exchanged:
                if (::renameat2(fromFd, name, toFd, name, RENAME_EXCHANGE) != 0)
                    error = errno;
                break;
            case Step::Kind::Merged: {
                const UniqueFd from(::openat(fromFd, name, kFolderFlags));
                const UniqueFd to(from ? ::openat(toFd, name, kFolderFlags) : -1);
                if (from && to)
                    whole = undo(from.get(), to.get(), path + "/", step->inner) && whole;
                else
                    error = errno;
                break;
            }
        }
        if (error != 0) {
            whole = false;
            ZU_LOG_ERROR << "InstallFolder: cannot put the installation back at " << path << ": "
                         << std::strerror(error) << " (errno=" << error << ")";
        }
    }
    return whole;
}

}  // namespace

int OpenFolderBeneath(int folderFd, const std::string& relative) {
    UniqueFd fd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    size_t begin = 0;
    while (fd && begin <= relative.size()) {
        const size_t end = std::min(relative.find_first_of("/\\", begin), relative.size());
        const std::string name = relative.substr(begin, end - begin);
        begin = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            errno = EPERM;
            return -1;
        }
        fd = UniqueFd(::openat(fd.get(), name.c_str(), kFolderFlags));
    }
    return fd.release();
}

std::unique_ptr<InstallFolder> InstallFolder::Open(const std::wstring& path) {
    const int fd = ::open(zu::util::NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<InstallFolder>(new InstallFolder(fd));
}

bool InstallFolder::IsAt(const std::wstring& path) const {
    struct stat mine {};
    struct stat named {};
    return ::fstat(m_fd.get(), &mine) == 0 && ::stat(zu::util::NativePath(path).c_str(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void InstallFolder::RemoveStaleStaging() {
    std::vector<std::string> names;
    listNames(m_fd.get(), names);
    for (const std::string& name : names) {
        if (name.rfind(kStagingPrefix, 0) != 0 || name == m_stagingName)
            continue;
        // Only a folder of this account that no live run holds.
        const UniqueFd fd(::openat(m_fd.get(), name.c_str(), kFolderFlags));
        if (!fd)
            continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            ZU_LOG_WARN << "InstallFolder: removing " << name << ", left by an earlier run";
            removeContents(fd.get());
            ::unlinkat(m_fd.get(), name.c_str(), AT_REMOVEDIR);
        }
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
        if (::mkdirat(m_fd.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        UniqueFd fd(::openat(m_fd.get(), name.c_str(), kFolderFlags));
        struct stat st {};
        // Ours only if it is the folder just made, and nobody else may write in it (the mode also
        // limits what an inherited access list would grant).
        if (!fd || ::fchmod(fd.get(), 0700) != 0 || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (fd)
                errno = EPERM;
            return false;
        }
        m_stagingFd = std::move(fd);
        m_stagingName = name;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool InstallFolder::StagingHoldsFile(const std::string& relative) const {
    const size_t slash = relative.find_last_of("/\\");
    const UniqueFd folder(
        OpenFolderBeneath(m_stagingFd.get(), slash == std::string::npos ? "" : relative.substr(0, slash)));
    if (!folder)
        return false;
    struct stat st {};
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    return ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

int InstallFolder::MoveStagingIn() {
    std::vector<Step> done;
    std::string failed;
    const int error = moveEntries(m_stagingFd.get(), m_fd.get(), "", done, failed);
    if (error != 0) {
        ZU_LOG_ERROR << "InstallFolder: cannot move " << failed << " into place: " << std::strerror(error)
                     << " (errno=" << error << "); putting the installation back";
        if (!undo(m_stagingFd.get(), m_fd.get(), "", done)) {
            // What the undo could not put back is the player's, and it waits in the staging
            // folder: that stays until a later run installs the whole package again.
            m_keepStaging = true;
            ZU_LOG_ERROR << "InstallFolder: the installation was not put back whole; what was not put back "
                         << "stays in " << m_stagingName;
        }
    }
    return error;
}

void InstallFolder::RemoveStaging() {
    if (!m_stagingFd || m_keepStaging) {
        m_stagingFd.reset();
        return;
    }
    removeContents(m_stagingFd.get());
    // By name, only while the name still leads to our folder.
    struct stat mine {};
    struct stat named {};
    if (::fstat(m_stagingFd.get(), &mine) == 0 &&
        ::fstatat(m_fd.get(), m_stagingName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        ::unlinkat(m_fd.get(), m_stagingName.c_str(), AT_REMOVEDIR);
    m_stagingFd.reset();
    m_stagingName.clear();
}

void InstallFolder::SetFaultForTesting(FaultFunction hook) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_fault = std::move(hook);
}

}  // namespace zu::installer
