#pragma once
// Depth-first removal of folder trees that never follows a symbolic link: a link is removed
// as the entry it is, whatever it points to. Every removal that fails is logged.
#include <filesystem>
#include <functional>
#include <string>

namespace zu {

class TreeRemover {
public:
    // Which entries a walk sees. Hidden entries (names starting with '.') stand for the
    // hidden and system entries that the installed files' walk leaves to the final clean-up.
    enum class Hidden { Skip, Include };

    // Called after each entry of a walk, whether its removal succeeded or not.
    using EntryDone = std::function<void(const std::string& fileName, bool removed)>;

    // Returns the number of entries below `folder`, counted through its sub-folders (links are
    // counted, never entered); 0 for a missing folder. File I/O; any thread.
    static int countEntries(const std::filesystem::path& folder, Hidden hidden);

    // Removes everything below `folder` depth first: a sub-folder's contents, then the
    // sub-folder itself unless it is already gone (then it is not reported). Reports each
    // entry to `done` (may be empty). Returns whether every removal succeeded. File I/O.
    static bool removeContents(const std::filesystem::path& folder, Hidden hidden, const EntryDone& done);

    // Removes `path` with everything below it: a link or file as itself, a folder with all its
    // entries, hidden ones included. True when nothing is left (also when there was nothing).
    // File I/O; any thread.
    static bool removeTree(const std::filesystem::path& path);
};

}  // namespace zu
