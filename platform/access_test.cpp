/*
 * Tests the grant store through its public functions, using either the environment's registry or
 * one kept in a file in the sandbox. They check that a grant leaves permission bits alone, reaches
 * the folders and files below, merges with a repeat, and keeps paths that differ in case apart.
 * They also check that revoking takes a folder and everything below it, and that grants fail for
 * missing paths or a store that cannot be written.
 */
#include "platform/access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "zu/testing/sandbox.h"

using namespace zu::platform;
namespace fs = std::filesystem;

TEST(AccessGrants, GrantIsRecordedInTheStoreAndInheritedBelow) {
    const fs::path install = fs::path(zu::testing::sandboxDir()) / "Games" / "MistharborTales";
    fs::create_directories(install / "Launcher");
    std::ofstream(install / "Launcher" / "Launcher.exe") << "x";
    // Taken before the grant, to show the grant writes only to the store.
    const auto modeBefore = fs::status(install).permissions();

    ASSERT_TRUE(grantAccess(install.string(), "Users", kGenericAll, kObjectInherit | kContainerInherit));
    EXPECT_EQ(fs::status(install).permissions(), modeBefore) << "permission bits stay";

    // The trailing '/' must name the same folder as the path without it.
    const auto own = accessGrants(install.string() + "/");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].trustee, "Users");
    EXPECT_EQ(own[0].rights, kGenericAll);
    EXPECT_EQ(own[0].inheritance, kObjectInherit | kContainerInherit);
    EXPECT_FALSE(own[0].inherited);

    // Both inheritance flags are set, so the subfolder (container flag) and the file (object flag)
    // each inherit exactly one grant.
    for (const fs::path& below : {install / "Launcher", install / "Launcher" / "Launcher.exe"}) {
        const auto grants = accessGrants(below.string());
        ASSERT_EQ(grants.size(), 1u) << below;
        EXPECT_TRUE(grants[0].inherited);
        EXPECT_EQ(grants[0].trustee, "Users");
    }
    // Grants pass downward only; the folder above gets nothing.
    EXPECT_TRUE(accessGrants(install.parent_path().string()).empty());
    // Same folder, other spelling of the path.
    EXPECT_EQ(accessGrants((install / "Launcher" / "..").string()).size(), 1u);

    // The record lives in the store of the environment.
    EXPECT_TRUE(Registry::fromEnvironment().keyExists(RegistryHive::LocalMachine,
                                                      "SYSTEM\\ZuPlatform\\AccessGrants"));
}

TEST(AccessGrants, RepeatedGrantsMergeAndCaseOfPathsMatters) {
    const fs::path base = fs::path(zu::testing::sandboxDir()) / "acl";
    fs::create_directories(base / "Game");
    fs::create_directories(base / "game");
    ASSERT_TRUE(grantAccess((base / "Game").string(), "Users", 0x1, kContainerInherit));
    // "USERS" merges with "Users" because the inheritance is the same, giving rights 0x3; "Guests"
    // adds a second entry.
    ASSERT_TRUE(grantAccess((base / "Game").string(), "USERS", 0x2, kContainerInherit));
    ASSERT_TRUE(grantAccess((base / "Game").string(), "Guests", 0x4, 0));

    const auto grants = accessGrants((base / "Game").string());
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].rights, 0x3u);
    EXPECT_EQ(grants[1].trustee, "Guests");
    // "game" differs from "Game" only in case; escaped capitals keep their value names apart.
    EXPECT_TRUE(accessGrants((base / "game").string()).empty()) << "file names keep their case";
    // A file below inherits only what files inherit.
    std::ofstream(base / "Game" / "f") << "x";
    // Game's grants are container-only or not inheriting at all, so the file below gets none.
    EXPECT_TRUE(accessGrants((base / "Game" / "f").string()).empty());
}

TEST(AccessGrants, FailsForMissingPathsAndAnUnwritableStore) {
    EXPECT_FALSE(grantAccess("", "Users", kGenericAll, 3));
    EXPECT_FALSE(grantAccess(zu::testing::sandboxDir() + "/missing", "Users", kGenericAll, 3));
    const fs::path file = fs::path(zu::testing::sandboxDir()) / "plain";
    std::ofstream(file) << "x";
    // The store is rooted at a regular file and cannot be written, so the grant fails even though
    // the path exists.
    EXPECT_FALSE(grantAccess(zu::testing::sandboxDir(), "Users", kGenericAll, 3, Registry(file)));
}

// Removing a folder takes its access list and those of everything below it, even once the
// folder is gone; grants of neighbours, of the folders above and of other spellings stay.
TEST(AccessGrants, RevokeTakesTheFolderAndWhatIsBelowIt) {
    const fs::path games = fs::path(zu::testing::sandboxDir()) / "Games";
    const fs::path install = games / "MistharborTales";
    // "MistharborTales2" shares the install folder's leading characters and "mistharbortales"
    // differs only in case; both must survive the revoke.
    for (const fs::path& folder :
         {install / "Launcher", games / "MistharborTales2", games / "mistharbortales"})
        fs::create_directories(folder);
    std::ofstream(install / "Launcher" / "Launcher.exe") << "x";
    const Registry registry = Registry::fromEnvironment();
    // An unrelated value in the same hive, to show that removing the grants' keys leaves other
    // keys alone.
    ASSERT_EQ(registry.setString(RegistryHive::LocalMachine, "SYSTEM\\Setup", "machine", "kept"),
              RegistryStatus::Ok);
    for (const fs::path& path : {install, install / "Launcher", install / "Launcher" / "Launcher.exe", games,
                                 games / "MistharborTales2", games / "mistharbortales"})
        ASSERT_TRUE(grantAccess(path.string(), "Users", kGenericAll, kContainerInherit)) << path;

    // The folder is gone before the revoke, which works only from the recorded names; the trailing
    // '/' is another spelling of the same path.
    fs::remove_all(install);
    EXPECT_TRUE(revokeAccess(install.string() + "/"));

    // Only the container-inheriting grant of "Games" may remain. For the file it does not apply at
    // all, and all_of holds on an empty list.
    for (const fs::path& path : {install, install / "Launcher", install / "Launcher" / "Launcher.exe"}) {
        const auto grants = accessGrants(path.string());
        EXPECT_TRUE(std::all_of(grants.begin(), grants.end(), [](const AccessGrant& g) {
            return g.inherited;
        })) << path;
    }
    for (const fs::path& path : {games, games / "MistharborTales2", games / "mistharbortales"}) {
        const auto grants = accessGrants(path.string());
        // A path's own grants come first, so the first entry shows it kept its own record.
        EXPECT_TRUE(!grants.empty() && !grants[0].inherited) << path;
    }

    // The last grants revoked: the grants' keys go, the machine's other keys stay.
    EXPECT_TRUE(revokeAccess(games.string()));
    // Revoking "Games" takes the last values, so both DeleteKeyIfEmpty edits remove their keys.
    EXPECT_FALSE(registry.keyExists(RegistryHive::LocalMachine, "SYSTEM\\ZuPlatform"));
    EXPECT_EQ(registry.readString(RegistryHive::LocalMachine, "SYSTEM\\Setup", "machine"), "kept");
    // A second revoke finds nothing to delete and succeeds without writing.
    EXPECT_TRUE(revokeAccess(games.string())) << "nothing left to revoke";
}

TEST(AccessGrants, RevokeWithoutGrantsWritesNothingAndFailsForAnUnwritableStore) {
    const fs::path store = fs::path(zu::testing::sandboxDir()) / "store";
    const Registry empty(store);
    // No grants are recorded in this store, so revoke succeeds and never creates the hive file, as
    // the next line checks.
    EXPECT_TRUE(revokeAccess(zu::testing::sandboxDir(), empty));
    EXPECT_FALSE(fs::exists(empty.hiveFile(RegistryHive::LocalMachine)));
    // An empty path is refused.
    EXPECT_FALSE(revokeAccess("", empty));

    const fs::path folder = fs::path(zu::testing::sandboxDir()) / "Game";
    fs::create_directories(folder);
    ASSERT_TRUE(grantAccess(folder.string(), "Users", kGenericAll, 3, empty));
    // A folder where the store writes its next version: the commit cannot be made.
    fs::path next = empty.hiveFile(RegistryHive::LocalMachine);
    // A folder with the name that the test's comment gives for the store's next version blocks the
    // commit.
    fs::create_directory(next.replace_extension(".tmp"));
    EXPECT_FALSE(revokeAccess(folder.string(), empty));
    // The failed commit leaves the recorded grant in place.
    EXPECT_EQ(accessGrants(folder.string(), empty).size(), 1u);
}
