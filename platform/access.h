#pragma once
// Access-rights stand-in: grants on files and folders (as a Windows access list holds them) are
// recorded in the registry store instead of changing permission bits, can be read back, and are
// revoked when their folder is removed (on Windows the access list goes with the folder).
// Qt-free. Paths are UTF-8; '\' counts as a separator like '/'.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace zu::platform {

constexpr std::uint32_t kGenericAll = 0x10000000;
// Inheritance flags of a grant on a folder.
constexpr std::uint32_t kObjectInherit = 0x1;     // files below inherit it
constexpr std::uint32_t kContainerInherit = 0x2;  // folders below inherit it

struct AccessGrant {
    std::string trustee;  // account or group name, e.g. "Users"
    std::uint32_t rights = 0;
    std::uint32_t inheritance = 0;
    bool inherited = false;  // comes from a folder above the path
};

// Adds a grant for the trustee to the access list of an existing file or folder; a grant to the
// same trustee with the same inheritance gains the new rights. false when the path does not
// exist or the store cannot be written. Does I/O; any thread.
bool grantAccess(const std::string& path, const std::string& trustee, std::uint32_t rights,
                 std::uint32_t inheritance, const Registry& registry = Registry::fromEnvironment());

// The grants that apply to the path: its own first, then those inherited from the folders
// above it (nearest first). Does I/O; any thread.
std::vector<AccessGrant> accessGrants(const std::string& path,
                                      const Registry& registry = Registry::fromEnvironment());

// Removes the grants recorded for the path and for everything below it; the path need not exist
// any more. Grants of other paths, also of those that only begin with the same characters, stay.
// The store's key of grants goes when it is left empty. true when no such grant remains (also
// when none was recorded); false when the store cannot be written. Does I/O; any thread.
bool revokeAccess(const std::string& path, const Registry& registry = Registry::fromEnvironment());

}  // namespace zu::platform
