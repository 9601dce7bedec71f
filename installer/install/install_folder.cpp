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
#include <set>
#include <vector>

#include "installer/core/log.h"
#include "installer/core/util.h"

namespace zu::installer {

namespace {

using zu::platform::UniqueFd;

constexpr char kStagingPrefix[] = ".zu-install-";
// A staging folder takes this ending before the first entry moves in: from then on it may hold
// entries that exchanges took out of their places, so it goes only once a run has installed the
// whole package.
constexpr char kKeptSuffix[] = ".kept";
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

bool isKeptName(const std::string& name) {
    const size_t suffix = sizeof kKeptSuffix - 1;
    return name.rfind(kStagingPrefix, 0) == 0 && name.size() > suffix &&
           name.compare(name.size() - suffix, suffix, kKeptSuffix) == 0;
}

}  // namespace

bool ListFolderNames(int fd, std::vector<std::string>& names) {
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

namespace {

bool removeEntry(int folderFd, const std::string& name);

bool removeContents(int fd) {
    std::vector<std::string> names;
    bool ok = ListFolderNames(fd, names);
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
    if (!ListFolderNames(fromFd, names))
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

// Adds the paths below `where` that the exchanges in `done` took out of their places.
void addExchanged(const std::string& where, const std::vector<Step>& done, std::vector<std::string>& taken) {
    for (const Step& step : done) {
        if (step.kind == Step::Kind::Exchanged)
            taken.push_back(where + step.name);
        else if (step.kind == Step::Kind::Merged)
            addExchanged(where + step.name + "/", step.inner, taken);
    }
}

// Undoes the changes `done` made below `where` (as in moveEntries), the last first. A change
// that cannot be undone is logged and the others still are; the paths of the entries that stay
// out of their places in the staging folder are added to `notBack`. false when any could not be.
bool undo(int fromFd, int toFd, const std::string& where, const std::vector<Step>& done,
          std::vector<std::string>& notBack) {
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
                if (::renameat2(fromFd, name, toFd, name, RENAME_EXCHANGE) != 0) {
                    error = errno;
                    notBack.push_back(path);
                }
                break;
            case Step::Kind::Merged: {
                const UniqueFd from(::openat(fromFd, name, kFolderFlags));
                const UniqueFd to(from ? ::openat(toFd, name, kFolderFlags) : -1);
                if (from && to)
                    whole = undo(from.get(), to.get(), path + "/", step->inner, notBack) && whole;
                else
                    error = errno;
                if (error != 0)
                    addExchanged(path + "/", step->inner, notBack);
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

// Removes every entry below the folder open at fd but the paths in `keep` (as in undo's
// `notBack`) and the folders on the way to them. false when anything could not be removed.
bool removeAllBut(int fd, const std::string& where, const std::set<std::string>& keep) {
    std::vector<std::string> names;
    bool ok = ListFolderNames(fd, names);
    for (const std::string& name : names) {
        const std::string path = where + name;
        if (keep.count(path) != 0)
            continue;
        const std::string inside = path + "/";
        const auto next = keep.lower_bound(inside);
        if (next != keep.end() && next->compare(0, inside.size(), inside) == 0) {
            const UniqueFd folder(::openat(fd, name.c_str(), kFolderFlags));
            ok = folder && removeAllBut(folder.get(), inside, keep) && ok;
            continue;
        }
        ok = removeEntry(fd, name) && ok;
    }
    return ok;
}

// Puts each entry of the kept folder open at keptFd back into the folder open at toFd where its
// place is free; a folder on both sides is gone through entry by entry. Whatever stands in an
// entry's place stays, and so does the kept entry. A folder of the kept one that is left empty
// goes. `where` and `kept` are for the log. Returns how many entries stay kept.
size_t putBack(int keptFd, int toFd, const std::string& where, const std::string& kept) {
    std::vector<std::string> names;
    if (!ListFolderNames(keptFd, names))
        return 1;
    size_t staying = 0;
    for (const std::string& name : names) {
        const std::string path = where + name;
        if (::renameat2(keptFd, name.c_str(), toFd, name.c_str(), RENAME_NOREPLACE) == 0) {
            ZU_LOG_WARN << "InstallFolder: put " << path << " back from " << kept;
            continue;
        }
        if (errno == EEXIST) {
            const UniqueFd from(::openat(keptFd, name.c_str(), kFolderFlags));
            const UniqueFd to(from ? ::openat(toFd, name.c_str(), kFolderFlags) : -1);
            if (from && to && putBack(from.get(), to.get(), path + "/", kept) == 0 &&
                ::unlinkat(keptFd, name.c_str(), AT_REMOVEDIR) == 0)
                continue;
        }
        ++staying;
    }
    return staying;
}

// Whether `name` in the folder open at folderFd is the folder open at fd.
bool isEntry(int folderFd, const std::string& name, int fd) {
    struct stat mine {};
    struct stat named {};
    return ::fstat(fd, &mine) == 0 && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// Calls `visit` with the name and descriptor of each staging folder of this account in the folder
// open at folderFd that no live run holds, but `own`. The folder is held during the call.
void forEachLeftStaging(int folderFd, const std::string& own,
                        const std::function<void(const std::string&, int)>& visit) {
    std::vector<std::string> names;
    ListFolderNames(folderFd, names);
    for (const std::string& name : names) {
        if (name.rfind(kStagingPrefix, 0) != 0 || name == own)
            continue;
        const UniqueFd fd(::openat(folderFd, name.c_str(), kFolderFlags));
        struct stat st {};
        if (fd && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            visit(name, fd.get());
    }
}

// Puts back from the kept folder `name` (open at fd) in the folder open at folderFd what has a
// free place, and removes the kept folder when nothing stays in it or when `drop` (the whole
// package is installed, so what stays was replaced by it).
void putBackKept(int folderFd, const std::string& name, int fd, bool drop) {
    const size_t staying = putBack(fd, folderFd, "", name);
    if (staying == 0 || drop) {
        if (staying != 0)
            ZU_LOG_WARN << "InstallFolder: removing " << name << ", whose entries the package replaced";
        removeContents(fd);
        ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    } else {
        ZU_LOG_WARN << "InstallFolder: " << name << " keeps " << staying
                    << " entries until a run installs the whole package";
    }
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

void InstallFolder::RecoverStaleStaging() {
    forEachLeftStaging(m_fd.get(), m_stagingName, [this](const std::string& name, int fd) {
        if (isKeptName(name)) {
            putBackKept(m_fd.get(), name, fd, false);
            return;
        }
        // Ended while unpacking: it holds only (part of) a package.
        ZU_LOG_WARN << "InstallFolder: removing " << name << ", left by an earlier run";
        removeContents(fd);
        ::unlinkat(m_fd.get(), name.c_str(), AT_REMOVEDIR);
    });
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
    // Marked before the first change, so a run ended from here on leaves a folder that is kept.
    const std::string kept = m_stagingName + kKeptSuffix;
    const int marked =
        ::renameat2(m_fd.get(), m_stagingName.c_str(), m_fd.get(), kept.c_str(), RENAME_NOREPLACE) != 0
            ? errno
        : isEntry(m_fd.get(), kept, m_stagingFd.get()) ? 0
                                                       : EPERM;
    if (marked != 0) {
        ZU_LOG_ERROR << "InstallFolder: cannot mark " << m_stagingName << ": " << std::strerror(marked)
                     << " (errno=" << marked << ")";
        return marked;
    }
    m_stagingName = kept;
    std::vector<Step> done;
    std::string failed;
    const int error = moveEntries(m_stagingFd.get(), m_fd.get(), "", done, failed);
    if (error == 0) {
        m_installedWhole = true;
        return 0;
    }
    ZU_LOG_ERROR << "InstallFolder: cannot move " << failed << " into place: " << std::strerror(error)
                 << " (errno=" << error << "); putting the installation back";
    std::vector<std::string> notBack;
    if (!undo(m_stagingFd.get(), m_fd.get(), "", done, notBack)) {
        // What the undo could not put back is the player's, and it waits in the staging folder,
        // which stays until a later run puts it back or installs the whole package. The rest of
        // the folder is this package's and goes, so a later run puts back nothing but those.
        m_keepStaging = true;
        removeAllBut(m_stagingFd.get(), "", std::set<std::string>(notBack.begin(), notBack.end()));
        ZU_LOG_ERROR << "InstallFolder: the installation was not put back whole; what was not put back "
                     << "stays in " << m_stagingName;
    }
    return error;
}

void InstallFolder::RemoveStaging() {
    // What earlier runs kept waited for this: the whole package is in place.
    if (m_installedWhole)
        forEachLeftStaging(m_fd.get(), m_stagingName, [this](const std::string& name, int fd) {
            if (isKeptName(name))
                putBackKept(m_fd.get(), name, fd, true);
        });
    if (!m_stagingFd || m_keepStaging) {
        m_stagingFd.reset();
        return;
    }
    removeContents(m_stagingFd.get());
    // By name, only while the name still leads to our folder.
    if (isEntry(m_fd.get(), m_stagingName, m_stagingFd.get()))
        ::unlinkat(m_fd.get(), m_stagingName.c_str(), AT_REMOVEDIR);
    m_stagingFd.reset();
    m_stagingName.clear();
}

void InstallFolder::SetFaultForTesting(FaultFunction hook) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_fault = std::move(hook);
}

}  // namespace zu::installer
