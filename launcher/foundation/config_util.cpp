#include "launcher/foundation/config_util.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>
#include <QtDebug>

#include <atomic>
#include <limits>
#include <optional>
#include <string>

#include "launcher/foundation/device_util.h"
#include "launcher/foundation/gzip.h"
#include "platform/regular_file.h"

namespace zu {
namespace {

constexpr const char* kEmbeddedConfig = ":/config.json";
constexpr const char* kChannelFileName = "/chid_info.json";
constexpr qint64 kBytesPerGiB = 0x40000000;

// Used when the configuration names no update server: "<prefix>.<domain>".
constexpr const char* kDefaultUpdateDomain = "example.com";
constexpr const char* kDefaultUpdatePrefix = "https://hotupdate";
// The test environment's hosts carry this label after the prefix.
constexpr const char* kTestHostLabel = "-test";
constexpr int kProductionEnv = 3;
constexpr int kTestEnv = 1;
constexpr const char* kContentHostLabel = "cms";

std::atomic<ConfigUtil*> g_instance{nullptr};

// Owns the process-wide object; after it is gone instance() answers null.
struct InstanceHolder {
    InstanceHolder() { g_instance.store(new ConfigUtil); }
    ~InstanceHolder() { delete g_instance.exchange(nullptr); }
};

QString fetchDeviceIdentity() {
    return DeviceUtil::getDeviceId();
}

}  // namespace

QString channelValueText(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    // The JSON reader keeps every whole number that fits in 64 bits as one; fractions and
    // larger numbers come as doubles, and a double that holds a whole number in range is turned
    // into one too. Numbers just below -2^63 round to the double -2^63, which then passes for
    // the smallest 64-bit number: as the two cannot be told apart, that value is refused.
    const QVariant number = value.toVariant();
    if (number.type() != QVariant::LongLong || number.toLongLong() == std::numeric_limits<qint64>::min())
        return {};
    return QString::number(number.toLongLong());
}

ConfigUtil* ConfigUtil::instance() {
    static InstanceHolder holder;
    return g_instance.load();
}

ConfigUtil::ConfigUtil(QObject* parent) : QObject(parent) {}

void ConfigUtil::load() {
    const QString overridePath = qEnvironmentVariable(kConfigOverrideVariable);
    load(overridePath.isEmpty() ? QString::fromLatin1(kEmbeddedConfig) : overridePath,
         QCoreApplication::applicationDirPath());
}

void ConfigUtil::load(const QString& configPath, const QString& programDir) {
    if (!readEmbeddedConfig(configPath))
        return;
    overlayChannelFile(programDir);
    if (m_cochannelId.isEmpty())
        m_cochannelId = m_platformId;
    initUpdateHosts();
}

bool ConfigUtil::readEmbeddedConfig(const QString& configPath) {
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        qDebug().noquote() << "Parse Config Json Failed! (" + error.errorString() + ")";
        return false;
    }
    m_config = document.object();
    const auto text = [this](const char* key) { return m_config.value(key).toString(); };
    m_appCode = text("appCode");
    m_launcherAppCode = text("launcherAppCode");
    m_version = text("version");
    m_clientName = text("clientName");
    m_gameName = text("gameName");
    m_gameNameEn = text("gameNameEn");
    m_updateEnv = m_config.value("updateEnv").toInt();
    m_channelId = text("channelId");
    m_cochannelId = text("cochannelId");
    m_packageName = text("packageName");
    m_gameRequestSpace = static_cast<qint64>(m_config.value("gameRequestSpace").toInt()) * kBytesPerGiB;
    m_dataEnv = m_config.value("dataEnv").toInt();
    m_dataAppId = m_config.value("dataAppId").toVariant().toLongLong();
    m_dataAppIdText = QString::number(m_dataAppId);
    m_zoneId = text("zoneId");
    m_platformId = text("platformId");
    m_packageVersionCode = text("packageVersionCode");
    m_branchCode = text("branchCode");
    m_cmsCode = text("cmsCode");
    return true;
}

void ConfigUtil::overlayChannelFile(const QString& programDir) {
    // Another account may have planted a link or a FIFO there: only a regular file is read.
    const std::optional<std::string> read =
        platform::readRegularFile((programDir + kChannelFileName).toStdString());
    if (!read) {
        qDebug("Open chid_info.json Failed!");
        return;
    }
    const QByteArray packed = QByteArray::fromStdString(*read);
    std::string json;
    const std::uint64_t size = static_cast<std::uint64_t>(packed.size());
    if (!ungzip(reinterpret_cast<const unsigned char*>(packed.constData()), size, json)) {
        qDebug("Channel Info Ungzip Failed!");
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        qDebug().noquote() << "Parse Channel Info Json Failed! (" + error.errorString() + ")";
        return;
    }
    // A member that is present wins even when empty: the installer decides the channel.
    const QJsonObject channel = document.object();
    overlayChannelValue(channel, "channelId", m_channelId);
    overlayChannelValue(channel, "cochannelId", m_cochannelId);
}

void ConfigUtil::overlayChannelValue(const QJsonObject& channel, const char* key, QString& member) {
    if (!channel.contains(key))
        return;
    const QString value = channelValueText(channel.value(key));
    // The value comes from bytes appended to the installer and ends up as one line of the
    // game's settings file: a line break there would add keys of its own.
    for (const QChar c : value) {
        if (c == '\r' || c == '\n' || c == QChar(0)) {
            qDebug().noquote() << "Channel Info" << key << "Holds A Line Break Or NUL, Ignored.";
            return;
        }
    }
    member = value;
}

void ConfigUtil::initUpdateHosts() {
    m_hosts.clear();
    QString host = m_config.value("hotupdate_host").toVariant().toString();
    if (host.isEmpty())
        host = QString::fromLatin1(kDefaultUpdateDomain);
    host = host.trimmed();
    QString prefix = m_config.value("hotupdate_prefix").toVariant().toString();
    if (prefix.isEmpty())
        prefix = QString::fromLatin1(kDefaultUpdatePrefix);
    prefix = prefix.trimmed();
    while (!prefix.isEmpty() && (prefix.endsWith('/') || prefix.endsWith('.')))
        prefix.chop(1);

    const auto format = [&](const QString& pattern) { return pattern.arg(prefix, host).toStdString(); };
    const QString test = QString::fromLatin1(kTestHostLabel);
    m_hosts[kProductionEnv] = {format("%1.%2"), format("%1-bak.%2")};
    m_hosts[kTestEnv] = {format("%1" + test + ".%2"), format("%1-bak" + test + ".%2")};
    m_hostCounter = 0;
}

QString ConfigUtil::updateHost() {
    const auto found = m_hosts.constFind(m_updateEnv);
    if (found == m_hosts.constEnd() || found->empty())
        return QString();
    const std::uint64_t index =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(m_hostCounter)) % found->size();
    m_hostCounter = static_cast<std::int16_t>(index);
    return QString::fromStdString((*found)[index]);
}

void ConfigUtil::switchHost() {
    m_hostCounter = static_cast<std::int16_t>(static_cast<std::uint16_t>(m_hostCounter) + 1u);
}

QString ConfigUtil::operationHost() const {
    const QString label = QString::fromLatin1(kContentHostLabel) +
                          (m_updateEnv == kProductionEnv ? QString() : QStringLiteral("-test"));
    return "http://" + label + "." + m_config.value("cms_host").toVariant().toString();
}

QVariant ConfigUtil::getValue(const QString& key) const {
    return m_config.value(key).toVariant();
}

QVariant ConfigUtil::getValue(const QString& key, const QVariant& defaultValue) const {
    const QVariant value = getValue(key);
    return value.isNull() || !value.isValid() ? defaultValue : value;
}

QString ConfigUtil::traceId() const {
    static const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return id;
}

QString ConfigUtil::deviceId() const {
    return fetchDeviceIdentity();
}

}  // namespace zu
