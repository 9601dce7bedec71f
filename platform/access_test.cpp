#include "platform/access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "zu/testing/sandbox.h"

using namespace zu::platform;
namespace fs = std::filesystem;

TEST(AccessGrants, GrantIsRecordedInTheStoreAndInheritedBelow) {
    const fs::path install = fs::path(zu::testing::sandboxDir()) / "Games" / "MistharborTales";
    fs::create_directories(install / "Launcher");
    std::ofstream(install / "Launcher" / "Launcher.exe") << "x";
    const auto modeBefore = fs::status(install).permissions();

    ASSERT_TRUE(grantAccess(install.string(), "Users", kGenericAll, kObjectInherit | kContainerInherit));
    EXPECT_EQ(fs::status(install).permissions(), modeBefore) << "permission bits stay";

    const auto own = accessGrants(install.string() + "/");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].trustee, "Users");
    EXPECT_EQ(own[0].rights, kGenericAll);
    EXPECT_EQ(own[0].inheritance, kObjectInherit | kContainerInherit);
    EXPECT_FALSE(own[0].inherited);

    for (const fs::path& below : {install / "Launcher", install / "Launcher" / "Launcher.exe"}) {
        const auto grants = accessGrants(below.string());
        ASSERT_EQ(grants.size(), 1u) << below;
        EXPECT_TRUE(grants[0].inherited);
        EXPECT_EQ(grants[0].trustee, "Users");
    }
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
    ASSERT_TRUE(grantAccess((base / "Game").string(), "USERS", 0x2, kContainerInherit));
    ASSERT_TRUE(grantAccess((base / "Game").string(), "Guests", 0x4, 0));

    const auto grants = accessGrants((base / "Game").string());
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].rights, 0x3u);
    EXPECT_EQ(grants[1].trustee, "Guests");
    EXPECT_TRUE(accessGrants((base / "game").string()).empty()) << "file names keep their case";
    // A file below inherits only what files inherit.
    std::ofstream(base / "Game" / "f") << "x";
    EXPECT_TRUE(accessGrants((base / "Game" / "f").string()).empty());
}

TEST(AccessGrants, FailsForMissingPathsAndAnUnwritableStore) {
    EXPECT_FALSE(grantAccess("", "Users", kGenericAll, 3));
    EXPECT_FALSE(grantAccess(zu::testing::sandboxDir() + "/missing", "Users", kGenericAll, 3));
    const fs::path file = fs::path(zu::testing::sandboxDir()) / "plain";
    std::ofstream(file) << "x";
    EXPECT_FALSE(grantAccess(zu::testing::sandboxDir(), "Users", kGenericAll, 3, Registry(file)));
}
