/*
 * Checks how the configuration and the channel file become analytics properties. It also checks
 * that channel files which are missing, malformed, links or FIFOs all read as empty. The property
 * tests call the pure builder with inline JSON, so no file is involved. The loading test writes
 * real files in a sandbox folder, compressing them with the same gzip helpers the loader inflates
 * with.
 */
#include "uninstaller/uninstall_config.h"

#include "launcher/foundation/gzip.h"
#include "zu/testing/files.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/sandbox.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QJsonDocument>

namespace zu {
namespace {

QJsonObject json(const char* text) {
    // Text that is not valid JSON gives an empty object, the same as "{}".
    return QJsonDocument::fromJson(text).object();
}

std::string gzipped(const std::string& text) {
    std::string packed;
    // The length is narrowed to 32 bits, which holds for the short texts written here.
    gzip(reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::uint32_t>(text.size()),
         packed);
    return packed;
}

TEST(UninstallConfigTest, ChannelValuesComeFromTheChannelFileWhenItHasTheKey) {
    // The configuration has its own cochannelId 77, so the cases can tell the channel file's value
    // apart from the configured one and from the platform id 300.
    const QJsonObject config = json(R"({"dataAppId": 100311, "platformId": "300", "channelId": "1",
        "cochannelId": "77", "appVersion": "1.2.1", "cbtVersion": 3})");
    struct Case {
        const char* channel;
        const char* channelId;
        const char* cochannelId;
    };
    const Case cases[] = {
        {"{}", "1", "77"},                           // no channel file
        {R"({"channelId": "2001"})", "2001", "77"},  // only the channel id
        {R"({"channelId": "2001", "cochannelId": "301"})", "2001", "301"},
        {R"({"channelId": "", "cochannelId": ""})", "", ""},        // present and empty wins
        {R"({"channelId": 1001, "cochannelId": 6})", "1001", "6"},  // whole numbers as decimal text
        {R"({"channelId": 1.5, "cochannelId": true})", "", ""},     // anything else is no channel
    };
    // Each case runs the same configuration against one channel object, and the channel text is
    // printed on failure.
    for (const Case& c : cases) {
        const QVariantMap p = buildUninstallProperties(config, json(c.channel));
        EXPECT_EQ(p.value("platformIdSecond").toString(), QString::fromUtf8(c.channelId)) << c.channel;
        EXPECT_EQ(p.value("cochannelId").toString(), QString::fromUtf8(c.cochannelId)) << c.channel;
    }
}

TEST(UninstallConfigTest, PropertiesTakeTheConfiguredValuesWithTheirTypes) {
    const QVariantMap p = buildUninstallProperties(
        json(R"({"dataAppId": 100311, "platformId": "300", "channelId": "1", "appVersion": "1.2.1",
                 "cbtVersion": 3})"),
        {});
    EXPECT_EQ(p.value("dataAppId").type(), QVariant::LongLong);
    EXPECT_EQ(p.value("dataAppId").toLongLong(), 100311);
    EXPECT_EQ(p.value("platformId").toString(), "300");
    EXPECT_EQ(p.value("cochannelId").toString(), "300") << "no cochannelId anywhere: the platform id";
    EXPECT_EQ(p.value("gameVersionName").toString(), "1.2.1");
    EXPECT_EQ(p.value("gameVersionCode").toString(), "1.2.1");
    EXPECT_EQ(p.value("cbtVersion").type(), QVariant::Int) << "a number, not the launcher's text";
    EXPECT_EQ(p.value("cbtVersion").toInt(), 3);
    // 7 properties: dataAppId, platformId, platformIdSecond, cochannelId, the two version keys and
    // cbtVersion.
    EXPECT_EQ(p.size(), 7);

    // With nothing configured, every property is still present, holding 0 or an empty string.
    const QVariantMap empty = buildUninstallProperties({}, {});
    EXPECT_EQ(empty.value("cbtVersion").toInt(), 0);
    EXPECT_EQ(empty.value("dataAppId").toLongLong(), 0);
    EXPECT_EQ(empty.value("platformId").toString(), "");
}

TEST(UninstallConfigTest, ChannelFileThatCannotBeReadGivesAnEmptyObject) {
    testing::ensureCoreApplication("uninstaller_test");
    const std::filesystem::path dir = std::filesystem::path(testing::sandboxDir()) / "channel";
    const QString path = QString::fromStdString((dir / "chid_info.json").string());
    EXPECT_TRUE(loadChannelInfo(path).isEmpty()) << "missing";
    testing::writeFile(dir / "chid_info.json", R"({"channelId":"9"})");
    // Plain JSON is rejected because the file must be gzip data first.
    EXPECT_TRUE(loadChannelInfo(path).isEmpty()) << "not compressed";
    testing::writeFile(dir / "chid_info.json", gzipped("{broken"));
    EXPECT_TRUE(loadChannelInfo(path).isEmpty()) << "not JSON";
    // Another account's link or FIFO is no channel file, and the read never waits on it.
    const std::filesystem::path outside = dir / "outside.json";
    testing::writeFile(outside, gzipped(R"({"channelId":"9"})"));
    std::filesystem::remove(dir / "chid_info.json");
    // The link points to a valid compressed channel file, so an empty result shows the link itself
    // was refused, not its target.
    std::filesystem::create_symlink(outside, dir / "chid_info.json");
    EXPECT_TRUE(loadChannelInfo(path).isEmpty()) << "a link";
    std::filesystem::remove(dir / "chid_info.json");
    // mkfifo returns 0 on success; without a FIFO at this path, the next check would test nothing.
    ASSERT_EQ(::mkfifo((dir / "chid_info.json").c_str(), 0666), 0);
    EXPECT_TRUE(loadChannelInfo(path).isEmpty()) << "a FIFO";
    std::filesystem::remove(dir / "chid_info.json");
    // A valid file comes last, with non-ASCII text, showing that real files are still read and
    // that UTF-8 comes through intact.
    testing::writeFile(dir / "chid_info.json", gzipped(R"({"channelId":"9","cochannelId":"中文"})"));
    const QJsonObject channel = loadChannelInfo(path);
    EXPECT_EQ(channel.value("channelId").toString(), "9");
    EXPECT_EQ(channel.value("cochannelId").toString(), QString::fromUtf8("中文"));
}

}  // namespace
}  // namespace zu
