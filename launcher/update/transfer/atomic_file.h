#pragma once
// Replacing a file so that readers see either the old or the new content, never a torn one.
#include <filesystem>
#include <string>

namespace zu {

struct ReplaceFileResult {
    enum class Stage { Done, Open, Write } stage = Stage::Done;
    std::string detail;  // what failed and why, for the log; empty when done
    bool ok() const { return stage == Stage::Done; }
};

// Writes `content` to a temporary file beside `target`, flushes it to disk and renames it over
// `target`. On failure `target` is untouched and the temporary file is removed. Does I/O; any
// thread (callers serialise writers of one target).
ReplaceFileResult replaceFileAtomically(const std::filesystem::path& target, const std::string& content);

}  // namespace zu
