#include "uninstaller/tree_remover.h"

#include <QString>
#include <QtDebug>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace zu {
namespace fs = std::filesystem;
namespace {

// A folder is only ever opened as itself: a link in its place makes the open fail.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using platform::UniqueFd;

void warn(const char* what, const fs::path& path, int error) {
    qWarning().noquote() << what << QString::fromStdString(path.string()) << ":"
                         << QString::fromLocal8Bit(std::strerror(error));
}

struct Entry {
    std::string name;
    bool folder;  // a real folder, never a link
};

// What tells one mounted file system from another: the device, and the mount id that also tells
// a bind mount of the same file system apart (0 where the kernel does not report it).
struct Mount {
    dev_t device = 0;
    std::uint64_t id = 0;
    bool operator==(const Mount& other) const { return device == other.device && id == other.id; }
};

std::optional<Mount> mountOf(int folder) {
    struct statx info {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0)
        return std::nullopt;
    Mount mount;
    mount.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    if (info.stx_mask & STATX_MNT_ID)
        mount.id = info.stx_mnt_id;
    return mount;
}

// Whether the open folder `sub` lies on the same mount as its parent `mount`; a folder whose
// mount cannot be told counts as another one, so it is never entered.
bool sameMount(int sub, const std::optional<Mount>& mount) {
    const std::optional<Mount> subMount = mountOf(sub);
    return mount && subMount && *subMount == *mount;
}

// The entries of an open folder, read through a descriptor of its own; empty when it cannot
// be listed.
std::vector<Entry> listEntries(int folder, TreeRemover::Hidden hidden, const fs::path& where) {
    std::vector<Entry> entries;
    const int fd = ::openat(folder, ".", kFolderFlags);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        warn("cannot list", where, errno);
        if (fd >= 0)
            ::close(fd);
        return entries;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (hidden == TreeRemover::Hidden::Skip && name[0] == '.')
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFolder = ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        entries.push_back({name, isFolder});
    }
    ::closedir(dir);
    return entries;
}

int countIn(int folder, TreeRemover::Hidden hidden, const fs::path& where) {
    int count = 0;
    const std::optional<Mount> mount = mountOf(folder);
    for (const Entry& entry : listEntries(folder, hidden, where)) {
        ++count;
        if (!entry.folder)
            continue;
        const UniqueFd sub(::openat(folder, entry.name.c_str(), kFolderFlags));
        if (sub && sameMount(sub.get(), mount))
            count += countIn(sub.get(), hidden, where / entry.name);
    }
    return count;
}

// Kept: a folder that holds nothing but hidden entries, which a walk that skips them leaves.
enum class Outcome { Removed, Failed, Gone, Kept };

// What of entry `name` stays: all of it, or the paths below it (each without its first name).
struct KeptPart {
    bool whole = false;
    std::vector<fs::path> below;
};

KeptPart keptPart(const std::vector<fs::path>& keep, const std::string& name) {
    KeptPart kept;
    for (const fs::path& path : keep) {
        auto component = path.begin();
        if (component == path.end() || component->string() != name)
            continue;
        fs::path rest;
        for (++component; component != path.end(); ++component)
            rest /= *component;
        if (rest.empty())
            kept.whole = true;
        else
            kept.below.push_back(rest);
    }
    return kept;
}

// One walk below an open folder; `keep` holds the paths, relative to the folder, that stay.
class Walk {
public:
    Walk(TreeRemover::Hidden hidden, const TreeRemover::EntryDone& done) : m_hidden(hidden), m_done(done) {}

    bool removeContents(int folder, const fs::path& where, const std::vector<fs::path>& keep) {
        bool allRemoved = true;
        const std::optional<Mount> mount = mountOf(folder);
        for (const Entry& entry : listEntries(folder, m_hidden, where)) {
            const KeptPart kept = keptPart(keep, entry.name);
            Outcome outcome = Outcome::Failed;
            if (!kept.whole && kept.below.empty()) {
                outcome = removeEntry(folder, mount, where, entry.name, entry.folder, true);
                allRemoved = allRemoved && outcome != Outcome::Failed;
            } else if (!kept.whole && entry.folder) {
                const UniqueFd sub(::openat(folder, entry.name.c_str(), kFolderFlags));
                if (sub && sameMount(sub.get(), mount))
                    allRemoved = removeContents(sub.get(), where / entry.name, kept.below) && allRemoved;
            }
            if (outcome != Outcome::Gone && m_done)
                m_done(entry.name, outcome == Outcome::Removed);
        }
        return allRemoved;
    }

    // Removes entry `name` of `folder` as what it is now: a folder with its contents, anything
    // else (a link too) as itself. An entry that changed its kind since it was listed is
    // taken as its new kind once. A folder on another mount than `folder` (the root of a mounted
    // file system, or of a bind mount) stays with everything in it.
    Outcome removeEntry(int folder, const std::optional<Mount>& mount, const fs::path& where,
                        const std::string& name, bool isFolder, bool retry) {
        const char* entry = name.c_str();
        if (!isFolder) {
            if (::unlinkat(folder, entry, 0) == 0 || errno == ENOENT)
                return Outcome::Removed;
            if (errno == EISDIR && retry)
                return removeEntry(folder, mount, where, name, true, false);
            warn("cannot remove", where / name, errno);
            return Outcome::Failed;
        }
        UniqueFd sub(::openat(folder, entry, kFolderFlags));
        if (!sub) {
            if (errno == ENOENT)
                return Outcome::Gone;
            if ((errno == ENOTDIR || errno == ELOOP) && retry)
                return removeEntry(folder, mount, where, name, false, false);
            warn("cannot open", where / name, errno);
            return Outcome::Failed;
        }
        if (!sameMount(sub.get(), mount)) {
            qWarning().noquote() << "not entering the mount point"
                                 << QString::fromStdString((where / name).string());
            return Outcome::Failed;
        }
        const bool emptied = removeContents(sub.get(), where / name, {});
        sub.reset();
        if (::unlinkat(folder, entry, AT_REMOVEDIR) == 0)
            return Outcome::Removed;
        if (errno == ENOENT)
            return Outcome::Gone;
        if ((errno == ENOTEMPTY || errno == EEXIST) && emptied && m_hidden == TreeRemover::Hidden::Skip)
            return Outcome::Kept;
        warn("cannot remove", where / name, errno);
        return Outcome::Failed;
    }

private:
    const TreeRemover::Hidden m_hidden;
    const TreeRemover::EntryDone& m_done;
};

// Runs `work` on `folder` opened with `flags`; true without it when the folder is missing, false
// (logged) when it cannot be opened, a link in its place included.
bool withFolder(const fs::path& folder, int flags, const std::function<bool(int fd)>& work) {
    const UniqueFd fd(::open(folder.c_str(), flags));
    if (fd)
        return work(fd.get());
    if (errno == ENOENT)
        return true;
    warn("cannot open", folder, errno);
    return false;
}

}  // namespace

int TreeRemover::countEntries(const fs::path& folder, Hidden hidden) {
    const UniqueFd root(::open(folder.c_str(), kFolderFlags));
    return root ? countIn(root.get(), hidden, folder) : 0;
}

bool TreeRemover::removeContents(const fs::path& folder, Hidden hidden, const EntryDone& done,
                                 const std::vector<fs::path>& keep) {
    std::vector<fs::path> kept;
    for (const fs::path& path : keep)
        kept.push_back(path.relative_path().lexically_normal());
    return withFolder(folder, kFolderFlags,
                      [&](int root) { return Walk(hidden, done).removeContents(root, folder, kept); });
}

bool TreeRemover::removeTree(const fs::path& path) {
    fs::path target = path.lexically_normal();
    if (!target.has_filename())
        target = target.parent_path();
    const fs::path parentPath = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();
    // The folders above are the profile's own; only the last name is never followed.
    return withFolder(parentPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC, [&](int parent) {
        struct stat info {};
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        const EntryDone none;
        return Walk(Hidden::Include, none)
                   .removeEntry(parent, mountOf(parent), parentPath, name, S_ISDIR(info.st_mode), true) !=
               Outcome::Failed;
    });
}

}  // namespace zu
