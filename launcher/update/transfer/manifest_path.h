#pragma once
// The one way a manifest's "file" name becomes a path below one of the launcher's folders.
// Manifests come from the network: a name must never lead outside the folder it is joined to.
#include <optional>
#include <string>

namespace zu {

// Returns whether `file` names a file strictly below a folder: not empty, no NUL, not
// absolute ("/x", "\x"), no drive ("C:x"), no ".." component, and a last component that is a
// name ("a/" and "a/." are not). '\' and '/' are both separators. Pure; any thread.
bool isSafeManifestPath(const std::string& file);

// Returns `folder` joined with the manifest name `file` in native form (separators turned
// into '/', "." components and repeated separators of the name folded), or nothing when the
// name is unsafe or the folder is empty. Pure; any thread.
std::optional<std::wstring> manifestFilePath(const std::wstring& folder, const std::string& file);

}  // namespace zu
