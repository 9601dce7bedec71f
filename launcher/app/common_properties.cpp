/*
 * Builds the shared analytics properties from the launcher's configuration into one map, keyed by
 * the analytics key names read as Latin-1 strings.
 */
#include "launcher/app/common_properties.h"

#include "analytics/data_track_keys.h"
#include "launcher/foundation/config_util.h"

namespace zu {

QVariantMap buildCommonProperties() {
    const ConfigUtil* config = ConfigUtil::instance();
    const auto key = [](const char* name) { return QString::fromLatin1(name); };
    QVariantMap properties;
    // dataAppId is stored as a 64-bit integer.
    properties.insert(key(datakey::dataAppId), config->getValue(QStringLiteral("dataAppId")).toLongLong());
    properties.insert(key(datakey::platformId), config->platformId());
    properties.insert(key(datakey::platformIdSecond), config->channelId());
    properties.insert(key(datakey::cochannelId), config->cochannelId());
    properties.insert(key(datakey::gameVersionName), config->version());
    // The same version string fills both the version name and the version code.
    properties.insert(key(datakey::gameVersionCode), config->version());
    // cbtVersion falls back to "0" when the configuration has no value for it.
    properties.insert(key(datakey::cbtVersion),
                      config->getValue(QStringLiteral("cbtVersion"), QStringLiteral("0")).toString());
    return properties;
}

}  // namespace zu
