#pragma once
// Depth-first removal of folder trees that never follows a symbolic link: a link is removed
// as the entry it is, whatever it points to. The walk goes through open folder descriptors,
// so a folder swapped for a link while the walk runs is never entered: no path is resolved
// again after its entry was looked at. It never enters another mounted file system (nor a bind
// mount): a mount point stays with everything in it and counts as not removed. Every removal
// that fails is logged.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zu {

class TreeRemover {
public:
    // Which entries a walk sees. Hidden entries (names starting with '.') stand for the
    // hidden and system entries, which the installed files' counted walk leaves to a last pass.
    enum class Hidden { Skip, Include };

    // Called after each entry of a walk, whether its removal succeeded or not.
    using EntryDone = std::function<void(const std::string& fileName, bool removed)>;

    // Returns the number of entries below `folder`, counted through its sub-folders (links are
    // counted, never entered); 0 for a missing folder or a link. File I/O; any thread.
    static int countEntries(const std::filesystem::path& folder, Hidden hidden);

    // Removes everything below `folder` depth first: a sub-folder's contents, then the
    // sub-folder itself unless it is already gone (then it is not reported). Each path of `keep`,
    // relative to `folder`, stays with the folders that hold it; they are reported as not
    // removed, and so are folders that hold nothing but hidden entries left by a walk that skips
    // them. Reports each entry to `done` (may be empty). Returns whether everything else went;
    // false, removing nothing, when `folder` is a link. File I/O; any thread.
    static bool removeContents(const std::filesystem::path& folder, Hidden hidden, const EntryDone& done,
                               const std::vector<std::filesystem::path>& keep = {});

    // Removes `path` with everything below it: a link or file as itself, a folder with all its
    // entries, hidden ones included. True when nothing is left (also when there was nothing).
    // File I/O; any thread.
    static bool removeTree(const std::filesystem::path& path);
};

}  // namespace zu
