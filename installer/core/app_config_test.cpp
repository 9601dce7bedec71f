/*
 * Tests AppConfig through its singleton, replacing resource 101 with test text where needed: the
 * shipped configuration's values, the strict type checks of the getters, and failed loads that
 * must leave every getter empty and write an error line. The fixture resets the singleton and
 * clears the resource overrides after each test, so one test's loaded document never reaches the
 * next.
 */
#include "installer/core/app_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "installer/core/log.h"
#include "installer/core/resources.h"
#include "zu/testing/files.h"

namespace zu {
namespace {

class AppConfigTest : public ::testing::Test {
protected:
    void TearDown() override {
        zu::installer::ClearResourceOverridesForTesting();
        AppConfig::instance().resetForTesting();
    }
    // Installs the override before resetting and loading, so loadConfig parses this text; nullopt
    // makes the resource missing.
    static AppConfig& load(std::optional<std::string> json) {
        zu::installer::SetResourceOverrideForTesting("JSON", 101, std::move(json));
        AppConfig& config = AppConfig::instance();
        config.resetForTesting();
        config.loadConfig();
        return config;
    }
    static void expectEmpty(const AppConfig& c) {
        EXPECT_EQ(c.appName(), L"");
        EXPECT_EQ(c.appNameEn(), "");
        EXPECT_EQ(c.clientName(), "");
        EXPECT_EQ(c.appVersion(), "");
        EXPECT_EQ(c.packageName(), "");
        EXPECT_EQ(c.spaceRequire(), 0);
        EXPECT_EQ(c.dataAppId(), 0);
        EXPECT_EQ(c.platformId(), "");
        EXPECT_EQ(c.channelId(), "");
        EXPECT_EQ(c.cochannelId(), "");
        EXPECT_EQ(c.cbtVersion(), 0);
        EXPECT_EQ(c.dataEnv(), 0);
        EXPECT_EQ(c.protocolUrl(), "");
        EXPECT_EQ(c.privacyUrl(), "");
        // The shipped configuration has a message for this edition pair, so an empty result here
        // shows the load did not take place.
        EXPECT_EQ(c.overrideDialogMessages("com.vostra.lumo.pc", "com.vostra.lumo.corvista.pc"), L"");
    }
};

TEST_F(AppConfigTest, ShippedConfigurationIsCompiledIn) {
    AppConfig& c = AppConfig::instance();
    // TearDown has cleared every override, so this loads the real compiled-in resource.
    c.resetForTesting();
    ASSERT_TRUE(c.loadConfig());
    EXPECT_EQ(c.appName(), L"\u96fe\u6e2f\u4f20\u8bf4");  // 雾港传说
    EXPECT_EQ(c.appNameEn(), "MistharborTales");
    EXPECT_EQ(c.clientName(), "MistharborTales");
    EXPECT_EQ(c.appVersion(), "1.2.1");
    EXPECT_EQ(c.packageName(), "com.vostra.lumo.pc");
    EXPECT_EQ(c.spaceRequire(), 20);
    EXPECT_EQ(c.dataAppId(), 100311);
    EXPECT_EQ(c.platformId(), "300");
    EXPECT_EQ(c.channelId(), "1");
    EXPECT_EQ(c.cochannelId(), "300");
    EXPECT_EQ(c.cbtVersion(), 3);
    EXPECT_EQ(c.dataEnv(), 3);
    EXPECT_NE(c.protocolUrl().find("/policy/qmv/protocol_game.html"), std::string::npos);
    EXPECT_EQ(c.protocolUrl().rfind("https://", 0), 0u);
    EXPECT_NE(c.privacyUrl().find("/policy/qmv/privacy_game.html"), std::string::npos);
    const std::wstring toOfficial =
        c.overrideDialogMessages("com.vostra.lumo.pc", "com.vostra.lumo.corvista.pc");
    const std::wstring toCorvista =
        c.overrideDialogMessages("com.vostra.lumo.corvista.pc", "com.vostra.lumo.pc");
    EXPECT_EQ(toOfficial.rfind(L"\u60a8\u5df2\u5b89\u88c5\u4e86Corvista\u7248\u672c", 0), 0u);
    EXPECT_EQ(toCorvista.rfind(L"\u60a8\u5df2\u5b89\u88c5\u4e86\u5b98\u65b9\u7248\u672c", 0), 0u);
    // The same edition on both sides has no message.
    EXPECT_EQ(c.overrideDialogMessages("com.vostra.lumo.pc", "com.vostra.lumo.pc"), L"");

    // A second load does not look at the resource again.
    zu::installer::SetResourceOverrideForTesting("JSON", 101, std::nullopt);
    EXPECT_TRUE(c.loadConfig());
    EXPECT_EQ(c.appNameEn(), "MistharborTales");
}

TEST_F(AppConfigTest, GettersAreStrictAboutJsonTypes) {
    const AppConfig& c = load(R"({"spaceRequire": 20.0, "dataAppId": "100311", "appName": 5,
        "cbtVersion": true, "dataEnv": 4294967295, "appNameEn": ["x"], "platformId": "",
        "overrideDialogMessages": {"a": {"c": "text"}, "b": "flat", "d": {"e": 1}}})");
    ASSERT_TRUE(c.isLoaded());
    // 20.0 is a float, "100311" a string and true a boolean, so each of these integer getters
    // gives 0.
    EXPECT_EQ(c.spaceRequire(), 0);
    EXPECT_EQ(c.dataAppId(), 0);
    EXPECT_EQ(c.appName(), L"");
    EXPECT_EQ(c.cbtVersion(), 0);
    EXPECT_EQ(c.appNameEn(), "");
    // Only a string two levels down counts: "b" maps to a flat string and "d" to an object holding
    // a number, so both give "".
    EXPECT_EQ(c.overrideDialogMessages("a", "c"), L"text");
    EXPECT_EQ(c.overrideDialogMessages("a", "x"), L"");
    EXPECT_EQ(c.overrideDialogMessages("b", "c"), L"");
    EXPECT_EQ(c.overrideDialogMessages("d", "e"), L"");
}

TEST_F(AppConfigTest, FailedLoadsLeaveEveryValueEmptyAndAreLogged) {
    const std::filesystem::path log = std::filesystem::path(std::getenv("TMPDIR")) / "config.log";
    // Logging at warning level still records the ERROR lines that each failed load writes.
    ASSERT_TRUE(zu::installer::log::Open(log.string(), zu::installer::log::Severity::Warning));
    const struct {
        std::optional<std::string> resource;
        const char* line;
    } cases[] = {
        {std::nullopt, "Failed to find config.json resource"},
        {std::string(), "config.json resource is empty"},
        {std::string("{\"appName\": \"x\",}"),
         "Failed to parse config.json: [json.exception.parse_error.101]"},
        {std::string("{\"a\": 1} // comment"), "Failed to parse config.json: "},
    };
    // The log file grows across cases, so each case only checks that its own message appears
    // somewhere in it; the cases are a missing resource, an empty one, a trailing comma and a
    // comment.
    for (const auto& c : cases) {
        const AppConfig& config = load(c.resource);
        EXPECT_FALSE(config.isLoaded());
        expectEmpty(config);
        // Flushes before reading, so the latest line is in the file.
        zu::installer::log::Flush();
        const std::string text = zu::testing::readFile(log);
        EXPECT_NE(text.find(std::string(" ERROR [")), std::string::npos);
        // Each line carries the logging function's qualified name followed by @.
        EXPECT_NE(text.find(std::string("zu::AppConfig::loadConfig@")), std::string::npos);
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line << "\n" << text;
    }
}

}  // namespace
}  // namespace zu
