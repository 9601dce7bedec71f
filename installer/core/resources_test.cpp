/*
 * Checks FindResource against a test resource built from testdata/resource.bin under ("TESTDATA",
 * 7), and checks that test overrides replace or hide resources until cleared.
 */
#include "installer/core/resources.h"

#include <gtest/gtest.h>

#include "zu/testing/files.h"

namespace zu::installer {
namespace {

TEST(ResourcesTest, FindsTheCompiledInBytesByTypeAndId) {
    const std::string expected = zu::testing::readFile(ZU_SOURCE_DIR "/installer/core/testdata/resource.bin");
    ASSERT_FALSE(expected.empty());
    const auto found = FindResource("TESTDATA", 7);
    ASSERT_TRUE(found.has_value());
    // Copying into a std::string keeps the exact length, so bytes after an embedded NUL are
    // compared too.
    EXPECT_EQ(std::string(*found), expected);  // embedded NUL kept, exact length

    // A wrong id, a type differing only in case, and a type/id absent from this module each give
    // nothing.
    EXPECT_FALSE(FindResource("TESTDATA", 8).has_value());
    EXPECT_FALSE(FindResource("testdata", 7).has_value());
    EXPECT_FALSE(FindResource("JSON", 102).has_value());
}

TEST(ResourcesTest, OverridesReplaceAndHideUntilCleared) {
    SetResourceOverrideForTesting("JSON", 101, std::string("{}"));
    SetResourceOverrideForTesting("TESTDATA", 7, std::nullopt);
    EXPECT_EQ(FindResource("JSON", 101).value_or("none"), "{}");
    EXPECT_FALSE(FindResource("TESTDATA", 7).has_value());

    ClearResourceOverridesForTesting();
    // value_or("{}") makes this pass only when a compiled-in JSON 101 exists and its bytes are not
    // "{}".
    EXPECT_NE(FindResource("JSON", 101).value_or("{}"), "{}");
    EXPECT_TRUE(FindResource("TESTDATA", 7).has_value());
}

}  // namespace
}  // namespace zu::installer
