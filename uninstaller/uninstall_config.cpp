/*
 * Loads the uninstaller's settings from two places: the JSON compiled into its resources, and the
 * gzip-compressed channel file beside the program. It then turns both into analytics properties.
 * Every load failure gives an empty object rather than an error, so the builder falls back to
 * defaults. In the builder, a channel value overrides the configured one whenever its key is
 * present.
 */
#include "uninstaller/uninstall_config.h"

#include "launcher/foundation/config_util.h"
#include "launcher/foundation/gzip.h"
#include "launcher/tracking/data_track_keys.h"
#include "platform/regular_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtDebug>

#include <optional>
#include <string>

namespace zu {
namespace {

constexpr const char* kConfigResource = ":/config.json";
// Starts with '/' because it is appended to applicationDirPath with no separator added.
constexpr const char* kChannelFileName = "/chid_info.json";

QString key(const char* name) {
    return QString::fromLatin1(name);
}

// A JSON value as text, as the configuration's texts and numbers are both sent as text.
QString text(const QJsonValue& value) {
    // A missing key gives an invalid variant and so an empty string, which is how an empty
    // configuration yields "" values.
    return value.toVariant().toString();
}

}  // namespace

QJsonObject loadConfigJson() {
    QFile file(QString::fromLatin1(kConfigResource));
    // A resource that cannot be opened gives an empty object without a log line, unlike a parse
    // error.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug().noquote() << "Parse Config Json Failed! (" + error.errorString() + ")";
        return {};
    }
    // A document that holds an array rather than an object also gives an empty object here.
    return document.object();
}

QJsonObject loadChannelInfo(const QString& path) {
    // Another account may have planted a link or a FIFO there: only a regular file is read.
    const std::optional<std::string> read = platform::readRegularFile(path.toStdString());
    if (!read)
        return {};
    const QByteArray packed = QByteArray::fromStdString(*read);
    std::string json;
    // ungzip takes the length as a 64-bit count, so the int size is widened before the call.
    const std::uint64_t size = static_cast<std::uint64_t>(packed.size());
    if (!ungzip(reinterpret_cast<const unsigned char*>(packed.constData()), size, json)) {
        qDebug("Channel Info Ungzip Failed!");
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug().noquote() << "Parse Channel Info Json Failed! (" + error.errorString() + ")";
        return {};
    }
    return document.object();
}

QJsonObject loadChannelInfo() {
    return loadChannelInfo(QCoreApplication::applicationDirPath() + QString::fromLatin1(kChannelFileName));
}

QVariantMap buildUninstallProperties(const QJsonObject& config, const QJsonObject& channel) {
    const QString platformId = text(config.value("platformId"));
    QString channelId = text(config.value("channelId"));
    // Presence decides, not value: an empty channelId in the channel file replaces the configured
    // one, and a value channelValueText cannot render, such as 1.5, leaves it empty, as the tests
    // show.
    if (channel.contains("channelId"))
        channelId = channelValueText(channel.value("channelId"));
    // cochannelId falls back in three steps: channel file, then configuration, then platform id;
    // e.g. with neither source holding it, platformId "300" gives "300".
    QString cochannelId = platformId;
    if (channel.contains("cochannelId"))
        cochannelId = channelValueText(channel.value("cochannelId"));
    else if (config.contains("cochannelId"))
        cochannelId = text(config.value("cochannelId"));
    // The same version text fills both the version name and the version code.
    const QString version = text(config.value("appVersion"));

    QVariantMap properties;
    // Kept as a 64-bit integer; a missing dataAppId gives 0.
    properties.insert(key(datakey::dataAppId), config.value("dataAppId").toVariant().toLongLong());
    properties.insert(key(datakey::platformId), platformId);
    properties.insert(key(datakey::platformIdSecond), channelId);
    properties.insert(key(datakey::cochannelId), cochannelId);
    properties.insert(key(datakey::gameVersionName), version);
    properties.insert(key(datakey::gameVersionCode), version);
    // A number here, unlike the launcher, which sends it as text.
    properties.insert(key(datakey::cbtVersion),
                      config.contains("cbtVersion") ? config.value("cbtVersion").toVariant().toInt() : 0);
    return properties;
}

QVariantMap buildUninstallProperties() {
    return buildUninstallProperties(loadConfigJson(), loadChannelInfo());
}

}  // namespace zu
