#include "launcher/app/common_properties.h"

#include "launcher/foundation/config_util.h"

namespace zu {

QVariantMap buildCommonProperties() {
    const ConfigUtil* config = ConfigUtil::instance();
    QVariantMap properties;
    properties.insert(QStringLiteral("dataAppId"), config->getValue(QStringLiteral("dataAppId")).toLongLong());
    properties.insert(QStringLiteral("platformId"), config->platformId());
    properties.insert(QStringLiteral("platformIdSecond"), config->channelId());
    properties.insert(QStringLiteral("cochannelId"), config->cochannelId());
    properties.insert(QStringLiteral("gameVersionName"), config->version());
    properties.insert(QStringLiteral("gameVersionCode"), config->version());
    properties.insert(QStringLiteral("cbtVersion"),
                      config->getValue(QStringLiteral("cbtVersion"), QStringLiteral("0")).toString());
    return properties;
}

}  // namespace zu
