#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zu/testing/sandbox.h"

namespace {

namespace fs = std::filesystem;

TEST(Sandbox, PointsUserFoldersIntoItsOwnFolder) {
    const std::string dir = zu::testing::sandboxDir();
    ASSERT_FALSE(dir.empty());
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR", "ZU_REGISTRY_ROOT"}) {
        const char* value = std::getenv(var);
        ASSERT_NE(value, nullptr) << var;
        EXPECT_EQ(std::string(value).rfind(dir, 0), 0u) << var << "=" << value;
    }
}

// The cases below run in this order when the program runs whole: the second must find nothing
// of what the first left behind.
std::string g_firstCaseDir;

class SandboxEachCase : public ::testing::Test {
protected:
    // Set before the cases: each case starts with it, whatever an earlier case did to it.
    static void SetUpTestSuite() { ::setenv("ZU_SET_BEFORE_THE_CASES", "1", 1); }
};

TEST_F(SandboxEachCase, FirstLeavesFilesAndEnvironmentBehind) {
    g_firstCaseDir = zu::testing::sandboxDir();
    std::ofstream(fs::path(std::getenv("HOME")) / "left.txt") << "left";
    std::ofstream(fs::path(std::getenv("TMPDIR")) / "left.txt") << "left";
    ::setenv("ZU_SET_BY_A_CASE", "1", 1);
    ::setenv("HOME", "/nonexistent", 1);
    ::unsetenv("ZU_SET_BEFORE_THE_CASES");
}

TEST_F(SandboxEachCase, NextStartsClean) {
    // Run alone (as each discovered case is), this case has nothing to look for; the whole
    // program's run must have the first case behind it.
    if (std::getenv("ZU_SANDBOX_TEST_WHOLE"))
        ASSERT_FALSE(g_firstCaseDir.empty()) << "the first case did not run before this one";
    const std::string dir = zu::testing::sandboxDir();
    EXPECT_NE(dir, g_firstCaseDir);
    if (!g_firstCaseDir.empty())
        EXPECT_FALSE(fs::exists(g_firstCaseDir)) << "the earlier case's folder is removed";
    EXPECT_EQ(std::string(std::getenv("HOME")), dir + "/home");
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("HOME")) / "left.txt"));
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("TMPDIR")) / "left.txt"));
    EXPECT_EQ(std::getenv("ZU_SET_BY_A_CASE"), nullptr);
    EXPECT_NE(std::getenv("ZU_SET_BEFORE_THE_CASES"), nullptr);
}

}  // namespace
