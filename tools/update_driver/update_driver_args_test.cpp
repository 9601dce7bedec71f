/*
 * Checks parseUpdateDriverArgs on whole command lines: one with every option, one with only the
 * required options in another order, and a table of bad lines, each paired with the exact error
 * text it must produce.
 */
#include "tools/update_driver/update_driver_args.h"

#include <gtest/gtest.h>

namespace zu {
namespace {

using Args = std::vector<std::string>;

TEST(UpdateDriverArgs, FullAndMinimalCommandLines) {
    std::string error;
    auto full =
        parseUpdateDriverArgs({"--manifest", "m.json", "--hosts", "http://a:1,http://b:2/x", "--app-dir",
                               "/g/Launcher", "--type", "游戏更新", "--pause-after-bytes", "4096"},
                              &error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(full->manifest, "m.json");
    EXPECT_EQ(full->hosts, (std::vector<std::string>{"http://a:1", "http://b:2/x"}));
    EXPECT_EQ(full->appDir, "/g/Launcher");
    EXPECT_EQ(full->type, "游戏更新");
    EXPECT_EQ(full->pauseAfterBytes, 4096);

    auto minimal =
        parseUpdateDriverArgs({"--hosts", "http://a,,", "--app-dir", "L", "--manifest", "m"}, &error);
    ASSERT_TRUE(minimal) << error;
    EXPECT_EQ(minimal->hosts, (std::vector<std::string>{"http://a"}));
    EXPECT_FALSE(minimal->type);
    EXPECT_FALSE(minimal->pauseAfterBytes);
}

TEST(UpdateDriverArgs, BadCommandLinesSayWhy) {
    const Args base{"--manifest", "m", "--hosts", "h", "--app-dir", "d"};
    // Appends to a valid base, so each bad case differs from a working line only in what it tests.
    auto with = [&](Args extra) {
        Args all = base;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    const std::pair<Args, std::string> cases[] = {
        {{}, "--manifest is required"},
        {{"--manifest", "m", "--app-dir", "d"}, "--hosts is required"},
        {{"--manifest", "m", "--hosts", ",", "--app-dir", "d"}, "--hosts is required"},
        {{"--manifest", "m", "--hosts", "h"}, "--app-dir is required"},
        {with({"--type"}), "--type lacks its value"},
        {with({"--pause-after-bytes", "-1"}), "--pause-after-bytes needs a byte count"},
        {with({"--pause-after-bytes", "12k"}), "--pause-after-bytes needs a byte count"},
        {with({"--pause-after-bytes", "99999999999999999999"}), "--pause-after-bytes needs a byte count"},
        {with({"--verbose", "1"}), "unknown option --verbose"},
    };
    // The error text is compared exactly, so changing any message in the parser means changing
    // this table.
    for (const auto& [args, why] : cases) {
        std::string error;
        EXPECT_FALSE(parseUpdateDriverArgs(args, &error));
        EXPECT_EQ(error, why);
    }
}

}  // namespace
}  // namespace zu
