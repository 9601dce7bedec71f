#pragma once
// The uninstaller's configuration: the config.json compiled into its resources, the channel
// file that the installer leaves beside it, and the analytics properties built from both.
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace zu {

// Returns the object of ":/config.json"; an empty object when the resource cannot be read or
// parsed (a parse error is logged). Resource I/O; any thread.
QJsonObject loadConfigJson();

// Returns the object of the gzip-compressed channel file at `path`; an empty object when it is
// missing or unreadable (silently), cannot be inflated or parsed (logged). File I/O; any thread.
QJsonObject loadChannelInfo(const QString& path);

// Returns the channel file beside the program: applicationDirPath + "/chid_info.json". File I/O;
// after the application object exists.
QJsonObject loadChannelInfo();

// Returns the common analytics properties from a configuration and a channel object. A channel
// key counts when present, whatever its value. Pure; any thread.
QVariantMap buildUninstallProperties(const QJsonObject& config, const QJsonObject& channel);

// The same from loadConfigJson() and loadChannelInfo(). I/O; after the application object exists.
QVariantMap buildUninstallProperties();

}  // namespace zu
