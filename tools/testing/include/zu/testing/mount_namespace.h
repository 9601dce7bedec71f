#pragma once
// Real mounts for tests, made in a mount namespace of a thread of their own so that nothing
// outside the test sees them, and the count of a folder's entries that such tests check.
// Test-only; blocking; any thread.
#include <filesystem>
#include <functional>
#include <string>

namespace zu::testing {

enum class MountKind { Tmpfs, Bind };

// Runs `work` on a new thread in a private mount namespace, after mounting at `mountPoint` (made
// if missing) a new tmpfs of `tmpfsSize` (a tmpfs "size=" value), or `source` bound there.
// Returns "" when `work` ran, else why it could not (no permission to make a namespace or a
// mount): the caller skips then.
std::string withMount(MountKind kind, const std::filesystem::path& source,
                      const std::filesystem::path& mountPoint, const std::function<void()>& work,
                      const std::string& tmpfsSize = "4m");

// Returns the number of entries directly in `folder`; 0 when it cannot be listed.
int entriesIn(const std::filesystem::path& folder);

}  // namespace zu::testing
