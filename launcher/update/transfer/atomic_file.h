#pragma once
// The engine's small files in the installation, read whole and replaced whole so that readers
// see either the old or the new content, never a torn one. Whatever another account planted at
// such a name is never read or written through (a link) or waited on (a FIFO).
#include <filesystem>
#include <string>

namespace zu {

struct ReplaceFileResult {
    enum class Stage { Done, Write } stage = Stage::Done;
    std::string detail;  // what failed and why, for the log; empty when done
    bool ok() const { return stage == Stage::Done; }
};

// Writes `content` to a temporary file made anew beside `target` (whatever stood at its name is
// removed by name, never written through), flushes it to disk and renames it over `target` (a
// link at `target` is replaced itself, never its target). On failure `target` is untouched and
// the temporary file is removed. Does I/O; any thread (callers serialise writers of one target).
ReplaceFileResult replaceFileAtomically(const std::filesystem::path& target, const std::string& content);

}  // namespace zu
