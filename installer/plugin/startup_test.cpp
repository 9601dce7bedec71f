/*
 * Checks start-up against its contracts: the log path table, the real log under
 * $HOME/AppData/Local (so these tests need the temporary folder to be $HOME/AppData/Local/Temp),
 * start-up going on when the log folder cannot be made, and the analytics properties built from
 * JSON fed in as a resource override. The configuration singleton and the overrides are reset
 * after the property cases.
 */
#include "installer/plugin/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "installer/core/log.h"
#include "installer/core/resources.h"
#include "installer/core/util.h"
#include "platform/process.h"
#include "zu/testing/files.h"

namespace zu::installer {
namespace {

namespace fs = std::filesystem;

// Covers both separators, a doubled trailing separator ("C:\Temp\\" loses both, and its parent
// "C:\" needs no added '/'), a POSIX temp directly below "/", and roots and "" giving no path.
TEST(StartupTest, LogFileLiesBelowTheParentOfTheTemporaryFolder) {
    const struct {
        const char* temp;
        const char* expected;
    } cases[] = {
        {"C:\\Users\\u\\AppData\\Local\\Temp\\",
         "C:\\Users\\u\\AppData\\Local/VyGame/VyInstallPlugin/logs/VyInstallPlugin_42.log"},
        {"C:\\Users\\u\\AppData\\Local\\Temp",
         "C:\\Users\\u\\AppData\\Local/VyGame/VyInstallPlugin/logs/VyInstallPlugin_42.log"},
        {"C:\\Temp\\\\", "C:\\VyGame/VyInstallPlugin/logs/VyInstallPlugin_42.log"},
        {"/home/u/AppData/Local/Temp/",
         "/home/u/AppData/Local/VyGame/VyInstallPlugin/logs/VyInstallPlugin_42.log"},
        {"/tmp", "/VyGame/VyInstallPlugin/logs/VyInstallPlugin_42.log"},
        {"C:\\", ""},
        {"/", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogFilePathFor(c.temp, 42), c.expected) << c.temp;
}

// This is where the log lands when the temporary folder is $HOME/AppData/Local/Temp; the log tests
// depend on that layout.
fs::path localAppData() {
    return fs::path(std::getenv("HOME")) / "AppData" / "Local";
}

TEST(StartupTest, LogOpensOneFilePerProcessAtWarningLevel) {
    InitLogging();
    // Warning open but info closed shows the level passed to log::Open.
    ASSERT_TRUE(log::Enabled(log::Severity::Warning));
    EXPECT_FALSE(log::Enabled(log::Severity::Info));
    ZU_LOG_WARN << "start-up warning";
    ZU_LOG_INFO << "start-up info";
    log::Flush();
    const fs::path file = localAppData() / "VyGame" / "VyInstallPlugin" / "logs" /
                          ("VyInstallPlugin_" + std::to_string(zu::platform::currentProcessId()) + ".log");
    const std::string text = zu::testing::readFile(file);
    EXPECT_NE(text.find(" WARN  ["), std::string::npos) << file;
    // The log line carries the calling function's qualified name followed by "@", here the test
    // body's.
    EXPECT_NE(text.find("::StartupTest_LogOpensOneFilePerProcessAtWarningLevel_Test::TestBody@"),
              std::string::npos)
        << text;
    // Info is below warning, so it is never written.
    EXPECT_EQ(text.find("start-up info"), std::string::npos);
}

TEST(StartupTest, LogFolderThatCannotBeMadeLeavesNoLog) {
    // A file named like the top folder makes create_directories fail, so InitLogging reaches its
    // early return.
    zu::testing::writeFile(localAppData() / "VyGame", "a file where the folder belongs");
    InitLogging();
    // No level is enabled while no log is open.
    EXPECT_FALSE(log::Enabled(log::Severity::Error));
    ZU_LOG_ERROR << "goes nowhere";  // and does not fail
    // RunStartup tries the log again, fails again and still loads the configuration.
    RunStartup();                    // the rest of start-up goes on
    EXPECT_TRUE(zu::AppConfig::instance().isLoaded());
}

// strings lists every string property expected, so a missing or extra one fails. dataAppId is
// nullopt when the integer property must be absent. environment is the value after the call, which
// starts at 3.
struct PropertyCase {
    const char* what;
    const char* config;
    OverlayChannel overlay;
    std::map<std::string, std::string> strings;  // every string property
    std::optional<std::int64_t> dataAppId;
    int environment;
};

TEST(StartupTest, DataTrackPropertiesFromConfigurationAndOverlay) {
    const char* shipped =
        R"({"dataAppId": 100311, "platformId": "300", "channelId": "1", "cochannelId": "300",
        "appVersion": "1.2.1", "cbtVersion": 3, "dataEnv": 3})";
    // "overlay channel alone" shows cochannelId falling back to the configured "300". The fourth
    // case falls back to platformId "77", omits dataAppId 0 and takes dataEnv 1. "{broken" loads
    // nothing, so only the overlay channel "5" is non-empty and cbtVersion reads "0".
    const PropertyCase cases[] = {
        {"configuration only",
         shipped,
         {},
         {{"platformId", "300"},
          {"platformIdSecond", "1"},
          {"cochannelId", "300"},
          {"gameVersionName", "1.2.1"},
          {"gameVersionCode", "1.2.1"},
          {"cbtVersion", "3"}},
         100311,
         3},
        {"overlay over configuration",
         shipped,
         {"8", "9"},
         {{"platformId", "300"},
          {"platformIdSecond", "8"},
          {"cochannelId", "9"},
          {"gameVersionName", "1.2.1"},
          {"gameVersionCode", "1.2.1"},
          {"cbtVersion", "3"}},
         100311,
         3},
        {"overlay channel alone",
         shipped,
         {"8", ""},
         {{"platformId", "300"},
          {"platformIdSecond", "8"},
          {"cochannelId", "300"},
          {"gameVersionName", "1.2.1"},
          {"gameVersionCode", "1.2.1"},
          {"cbtVersion", "3"}},
         100311,
         3},
        {"no app id, no cbt version, empty co-channel, debug environment",
         R"({"dataAppId": 0, "platformId": "77", "cochannelId": "", "appVersion": "2.0", "dataEnv": 1})",
         {},
         {{"platformId", "77"},
          {"platformIdSecond", ""},
          {"cochannelId", "77"},
          {"gameVersionName", "2.0"},
          {"gameVersionCode", "2.0"},
          {"cbtVersion", "0"}},
         std::nullopt,
         1},
        {"environment 0 stays production",
         R"({"dataEnv": 0, "cbtVersion": 0})",
         {},
         {{"platformId", ""},
          {"platformIdSecond", ""},
          {"cochannelId", ""},
          {"gameVersionName", ""},
          {"gameVersionCode", ""},
          {"cbtVersion", "0"}},
         std::nullopt,
         3},
        {"configuration that does not load",
         "{broken",
         {"5", ""},
         {{"platformId", ""},
          {"platformIdSecond", "5"},
          {"cochannelId", ""},
          {"gameVersionName", ""},
          {"gameVersionCode", ""},
          {"cbtVersion", "0"}},
         std::nullopt,
         3},
    };
    for (const auto& c : cases) {
        // Each case feeds its JSON as resource "JSON" 101 and reloads the reset singleton, so no
        // case sees another case's configuration.
        SetResourceOverrideForTesting("JSON", 101, std::string(c.config));
        zu::AppConfig::instance().resetForTesting();
        zu::AppConfig::instance().loadConfig();
        zu::PropMap properties;
        int environment = 3;
        BuildDataTrackProperties(zu::AppConfig::instance(), c.overlay, properties, environment);

        std::map<std::string, std::string> strings;
        std::optional<std::int64_t> appId;
        // Anything but a string or the integer dataAppId is reported, so an unknown key cannot
        // pass unseen.
        for (const auto& [name, value] : properties) {
            const std::string key = zu::util::WideToUtf8(name);
            if (value.type == zu::kPropString)
                strings[key] = zu::util::WideToUtf8(value.str);
            else if (value.type == zu::kPropInt && key == "dataAppId")
                appId = value.integer();
            else
                ADD_FAILURE() << c.what << ": unexpected property " << key;
        }
        EXPECT_EQ(strings, c.strings) << c.what;
        EXPECT_EQ(appId, c.dataAppId) << c.what;
        EXPECT_EQ(environment, c.environment) << c.what;
    }
    // Later tests get the shipped configuration back.
    ClearResourceOverridesForTesting();
    zu::AppConfig::instance().resetForTesting();
}

}  // namespace
}  // namespace zu::installer
