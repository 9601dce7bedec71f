/*
 * Tests buildCommonProperties by writing a config.json into the test sandbox, loading it through
 * the ConfigUtil singleton and checking each key of the resulting map, including the fallback for
 * a missing cbtVersion.
 */
#include "launcher/app/common_properties.h"

#include "launcher/foundation/config_util.h"
#include "zu/testing/sandbox.h"

#include <QFile>

#include <gtest/gtest.h>

namespace zu {
namespace {

// Each call overwrites the same sandbox file and reloads the singleton, so a test sees only the
// keys it wrote; an ASSERT_TRUE failure inside this void helper returns from the helper only, not
// from the test.
void loadConfig(const QByteArray& json) {
    const QString folder = QString::fromStdString(zu::testing::sandboxDir());
    QFile file(folder + "/config.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();
    ConfigUtil::instance()->load(file.fileName(), folder);
}

TEST(CommonPropertiesTest, TakesEveryValueFromTheConfiguration) {
    loadConfig(R"({"dataAppId": 100311, "platformId": "300", "channelId": "7", "cochannelId": "301",
                   "version": "1.2.1", "cbtVersion": "3"})");
    const QVariantMap properties = buildCommonProperties();
    // Six configuration values give seven properties, because channelId feeds platformIdSecond and
    // version feeds both gameVersionName and gameVersionCode.
    EXPECT_EQ(properties.size(), 7);
    EXPECT_EQ(properties.value("dataAppId").userType(), QMetaType::LongLong);
    EXPECT_EQ(properties.value("dataAppId").toLongLong(), 100311);
    EXPECT_EQ(properties.value("platformId"), QVariant("300"));
    EXPECT_EQ(properties.value("platformIdSecond"), QVariant("7"));
    EXPECT_EQ(properties.value("cochannelId"), QVariant("301"));
    EXPECT_EQ(properties.value("gameVersionName"), QVariant("1.2.1"));
    EXPECT_EQ(properties.value("gameVersionCode"), QVariant("1.2.1"));
    EXPECT_EQ(properties.value("cbtVersion"), QVariant("3"));
}

TEST(CommonPropertiesTest, MissingCbtVersionIsZero) {
    // Only dataAppId and version are given, and the absent cbtVersion must still come out as the
    // string "0", not as an empty or missing value.
    loadConfig(R"({"dataAppId": 5, "version": "2.0"})");
    EXPECT_EQ(buildCommonProperties().value("cbtVersion"), QVariant("0"));
}

}  // namespace
}  // namespace zu
