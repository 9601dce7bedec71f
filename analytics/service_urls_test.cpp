/*
 * Checks host selection by debug flag and application id, the fixed endpoint paths, and that the
 * override variable replaces both hosts with its trailing slash removed.
 */
#include "analytics/service_urls.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zu::analytics {
namespace {

TEST(ServiceUrls, HostFollowsTheDebugFlagAndAppId) {
    // Cleared first so an override from the surrounding environment cannot mask the compiled-in
    // hosts.
    unsetenv(kAnalyticsUrlOverrideVariable);
    const std::string production = analyticsBaseUrl(false, "880011");
    const std::string test = analyticsBaseUrl(true, "880011");
    EXPECT_NE(production.find("880011"), std::string::npos);
    EXPECT_EQ(production.find("%1"), std::string::npos);
    EXPECT_EQ(production.rfind("https://", 0), 0u);
    EXPECT_EQ(test.find("880011"), std::string::npos);
    EXPECT_EQ(test.rfind("https://", 0), 0u);
    EXPECT_NE(production, test);
    EXPECT_EQ(analyticsUploadUrl(test), test + "/pushData/mobile");
    EXPECT_EQ(analyticsServerTimeUrl(test), test + "/getServerTime/java");
}

TEST(ServiceUrls, OverrideReplacesBothHosts) {
    setenv(kAnalyticsUrlOverrideVariable, "http://127.0.0.1:4567/", 1);
    EXPECT_EQ(analyticsBaseUrl(false, "1"), "http://127.0.0.1:4567");
    EXPECT_EQ(analyticsBaseUrl(true, "1"), "http://127.0.0.1:4567");
    // Unset again so the override does not leak into later tests in the process.
    unsetenv(kAnalyticsUrlOverrideVariable);
}

}  // namespace
}  // namespace zu::analytics
