#pragma once
// The launcher's configuration: the config.json compiled into the resources with the
// installer's channel file laid over it, exposed to QML as "$clientConfig".
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>
#include <vector>

namespace zu {

// Returns a member of the channel file "chid_info.json" as channel text: a string as it is, a
// whole number from -(2^63 - 1) to 2^63 - 1 as its decimal text, anything else "". Pure; any
// thread.
QString channelValueText(const QJsonValue& value);

class ConfigUtil : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appCode READ appCode CONSTANT)
    Q_PROPERTY(QString launcherAppCode READ launcherAppCode CONSTANT)
    Q_PROPERTY(QString clientName READ clientName CONSTANT)
    Q_PROPERTY(QString gameName READ gameName CONSTANT)
    Q_PROPERTY(QString gameNameEn READ gameNameEn CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString channelId READ channelId CONSTANT)
    Q_PROPERTY(QString cochannelId READ cochannelId CONSTANT)
    Q_PROPERTY(QString packageName READ packageName CONSTANT)
    Q_PROPERTY(int sdkType READ sdkType CONSTANT)
    Q_PROPERTY(QString updateHost READ updateHost CONSTANT)
    Q_PROPERTY(QString operationHost READ operationHost CONSTANT)
    Q_PROPERTY(qlonglong gameRequestSpace READ gameRequestSpace CONSTANT)
    Q_PROPERTY(int dataEnv READ dataEnv CONSTANT)
    Q_PROPERTY(QString gameId READ gameId CONSTANT)
    Q_PROPERTY(QString zoneId READ zoneId CONSTANT)
    Q_PROPERTY(QString platformId READ platformId CONSTANT)
    Q_PROPERTY(QString packageVersionCode READ packageVersionCode CONSTANT)
    Q_PROPERTY(QString branchCode READ branchCode CONSTANT)
    Q_PROPERTY(QString cmsCode READ cmsCode CONSTANT)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString traceId READ traceId CONSTANT)

public:
    // Names a configuration file read instead of ":/config.json", so tests and the demo can
    // point the launcher at their own (local) servers. Unset in a shipped installation.
    static constexpr const char* kConfigOverrideVariable = "ZU_LAUNCHER_CONFIG";

    // Returns the process-wide object, created empty on the first call (thread-safe) and
    // destroyed at exit; null after that. Any thread.
    static ConfigUtil* instance();

    // An empty configuration. The launcher uses instance(); tests may make their own.
    explicit ConfigUtil(QObject* parent = nullptr);

    // Fills the members from the embedded document (or the override file) and the channel file
    // "chid_info.json" beside the program, then builds the update hosts. Does I/O; GUI thread,
    // once, after the application object exists.
    void load();

    // The same from an explicit configuration file and program folder. Does I/O; GUI thread.
    void load(const QString& configPath, const QString& programDir);

    // Returns the configuration's value for `key`, a null variant when absent. GUI thread.
    Q_INVOKABLE QVariant getValue(const QString& key) const;
    // Returns the value for `key`, or `defaultValue` when it is absent or null. GUI thread.
    Q_INVOKABLE QVariant getValue(const QString& key, const QVariant& defaultValue) const;
    // Moves the update host on to the next one of the environment's list. GUI thread.
    Q_INVOKABLE void switchHost();

    // Rebuilds the update-host lists from "hotupdate_prefix"/"hotupdate_host" and starts again
    // at the first host. GUI thread.
    void initUpdateHosts();

    // Returns the current update-server base URL, "" when the environment has no hosts. GUI thread.
    QString updateHost();
    // Returns the content-server base URL (no trailing slash). Pure; GUI thread.
    QString operationHost() const;
    // Returns the analytics SDK type, always 4. Pure.
    int sdkType() const { return 4; }
    // Returns the run's trace id: a brace-less lower-case UUID, the same for the whole process.
    // Any thread.
    QString traceId() const;
    // Returns the device id (see the definition). May do I/O; GUI or worker thread.
    QString deviceId() const;

    // Member readers; pure; any thread after load.
    QString appCode() const { return m_appCode; }
    QString launcherAppCode() const { return m_launcherAppCode; }
    QString clientName() const { return m_clientName; }
    QString gameName() const { return m_gameName; }
    QString gameNameEn() const { return m_gameNameEn; }
    QString version() const { return m_version; }
    QString channelId() const { return m_channelId; }
    QString cochannelId() const { return m_cochannelId; }
    QString packageName() const { return m_packageName; }
    int updateEnv() const { return m_updateEnv; }
    qlonglong gameRequestSpace() const { return m_gameRequestSpace; }
    int dataEnv() const { return m_dataEnv; }
    qint64 dataAppId() const { return m_dataAppId; }
    QString gameId() const { return m_dataAppIdText; }
    QString zoneId() const { return m_zoneId; }
    QString platformId() const { return m_platformId; }
    QString packageVersionCode() const { return m_packageVersionCode; }
    QString branchCode() const { return m_branchCode; }
    QString cmsCode() const { return m_cmsCode; }

private:
    bool readEmbeddedConfig(const QString& configPath);
    void overlayChannelFile(const QString& programDir);
    // Sets `member` to the channel file's `key` when present and free of CR, LF and NUL.
    static void overlayChannelValue(const QJsonObject& channel, const char* key, QString& member);

    QJsonObject m_config;
    QString m_appCode, m_launcherAppCode, m_clientName, m_gameName, m_gameNameEn, m_version, m_channelId,
        m_cochannelId, m_packageName;
    int m_updateEnv = 0;
    qint64 m_gameRequestSpace = 0;
    int m_dataEnv = 0;
    qint64 m_dataAppId = 0;
    QString m_dataAppIdText;
    QString m_zoneId, m_platformId, m_packageVersionCode, m_branchCode, m_cmsCode;
    QHash<int, std::vector<std::string>> m_hosts;
    // Wraps at 16 bits and is folded into range on every read of updateHost.
    std::int16_t m_hostCounter = 0;
};

}  // namespace zu
