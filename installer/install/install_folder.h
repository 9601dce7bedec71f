#pragma once
// The install folder, opened once. Every account may write in it (the access grant), so any entry
// in it may turn into a link at any moment. Everything below the folder is named relative to
// open folder descriptors that were opened without following a link, and entries are put in
// place by renaming them, which replaces a link instead of following it. The package is unpacked
// into a staging folder of this run inside the install folder (same file system, this account
// only), checked there, and only then moved over what an earlier installation left.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace zu::installer {

// Adds the names in the folder open at `fd`, without "." and "..", to `names`. false with errno
// set when it cannot be read. Does I/O; any thread.
bool ListFolderNames(int fd, std::vector<std::string>& names);

// Opens the folder `relative` ("a/b", '/' or '\\' between names) below the folder open at
// `folderFd`, never following a link on the way. Returns the descriptor (close-on-exec) or -1
// with errno set. Does I/O; any thread.
int OpenFolderBeneath(int folderFd, const std::string& relative);

class InstallFolder {
public:
    // Test seam: called before each change of the folder ("mkdir" of the staging folder,
    // "rename" of an entry into a free place, "exchange" of an entry with what stands in its
    // place) with the entry's name; a result other than 0 fails that change with that errno.
    using FaultFunction = std::function<int(const std::string& step, const std::string& name)>;

    // Opens the folder at `path` (as chosen: links in the path itself are followed this once).
    // nullptr with errno set when it is no folder. Does I/O; any thread.
    static std::unique_ptr<InstallFolder> Open(const std::wstring& path);
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;

    int fd() const { return m_fd.get(); }
    // Whether `path` still leads to this folder (it may have been moved and something else put
    // in its place). Does I/O; any thread.
    bool IsAt(const std::wstring& path) const;

    // Clears what runs of this account left behind (a folder that a live run holds stays): a
    // staging folder of a run ended while unpacking goes; one that may hold the player's entries
    // (its run ended while moving into place, or its undo could not put everything back) first
    // gives back each entry whose place is free, and keeps the rest until a run has installed the
    // whole package (see RemoveStaging). Does I/O; the install thread.
    void RecoverStaleStaging();
    // Makes this run's staging folder (mode 0700) and holds it. false with errno set when it
    // cannot be made. Does I/O; the install thread.
    bool CreateStaging();
    // The staging folder's descriptor, -1 before CreateStaging.
    int stagingFd() const { return m_stagingFd.get(); }
    // Whether `relative` names a regular file in the staging folder, no link on the way. I/O.
    bool StagingHoldsFile(const std::string& relative) const;
    // Moves everything in the staging folder into the install folder: a folder that exists on
    // both sides as a folder is merged, anything else takes the place of what stands there,
    // which goes into the staging folder. When a step fails, every step done is undone, so the
    // install folder is as it was; what cannot be put back is logged, and stays in the staging
    // folder, which then holds nothing else. Returns 0, or the errno of the step that failed. I/O.
    int MoveStagingIn();
    // Removes the staging folder with everything in it, unless it holds what an undo could not
    // put back: then it only lets it go. After a MoveStagingIn that installed the whole package,
    // the folders earlier runs kept go too, once each has given back what has a free place. Does
    // I/O; the install thread.
    void RemoveStaging();

    // Sets the test seam (empty: none). Any thread, while no run goes.
    static void SetFaultForTesting(FaultFunction fault);

private:
    explicit InstallFolder(int fd) : m_fd(fd) {}

    zu::platform::UniqueFd m_fd;
    zu::platform::UniqueFd m_stagingFd;
    std::string m_stagingName;
    bool m_keepStaging = false;
    bool m_installedWhole = false;
};

}  // namespace zu::installer
