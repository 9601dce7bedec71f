#pragma once
// The analytics properties that come from the configuration and go with every event.
#include <QVariantMap>

namespace zu {

// Returns "dataAppId" (64-bit integer), "platformId", "platformIdSecond" (= channelId),
// "cochannelId", "gameVersionName" and "gameVersionCode" (= version) and "cbtVersion" ("0"
// when absent) from the loaded configuration. GUI thread.
QVariantMap buildCommonProperties();

}  // namespace zu
