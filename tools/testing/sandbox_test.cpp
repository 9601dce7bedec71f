#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zu/testing/sandbox.h"

TEST(Sandbox, PointsUserFoldersIntoItsOwnFolder) {
    const std::string dir = zu::testing::sandboxDir();
    ASSERT_FALSE(dir.empty());
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR", "ZU_REGISTRY_ROOT"}) {
        const char* value = std::getenv(var);
        ASSERT_NE(value, nullptr) << var;
        EXPECT_EQ(std::string(value).rfind(dir, 0), 0u) << var << "=" << value;
    }
}
