#pragma once
// Keeps the game client's own files in step with the launcher: the channel values in the
// game's settings file and the tracking id beside the game's plug-ins. QML type
// "GameConfigManager" (module "zu.qml.GameConfigManager" 1.0).
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

#include "launcher/foundation/game_settings_file.h"

namespace zu {

class ConfigUtil;

class GameConfigManager : public QObject {
    Q_OBJECT
    // Changes only through a read of the settings file, which emits configChanged.
    Q_PROPERTY(QString gameVersion READ gameVersion NOTIFY configChanged)
    Q_PROPERTY(QString defaultGameVersion READ defaultGameVersion CONSTANT)

public:
    // Works for the running launcher (its program folder and ConfigUtil::instance()) and adjusts
    // the channel values at once. Does I/O; GUI thread.
    explicit GameConfigManager(QObject* parent = nullptr);

    // The same for a launcher installed in `programDir` with the configuration `config`, which
    // must outlive this object. Does I/O; GUI thread.
    GameConfigManager(const QString& programDir, const ConfigUtil& config, QObject* parent = nullptr);

    // Clears the in-memory settings, reads the file again and emits configChanged. Does I/O;
    // GUI thread.
    Q_INVOKABLE void refreshConfig();

    // Re-reads the file and, when it holds at least two entries and its channel values differ
    // from the launcher's, rewrites it with the launcher's values, keeping it plain or
    // scrambled as it was and every other line byte for byte. Does I/O; GUI thread.
    Q_INVOKABLE void adjustGameChannelInfo();

    // Copies the launcher's tid.dat into the game's plug-in folder when the copy is missing or
    // differs. Does I/O; GUI thread.
    Q_INVOKABLE void syncTrackingIdFile();

    // Sets an in-memory entry and emits configChanged; the file is not written. GUI thread.
    Q_INVOKABLE void setValue(const QString& key, const QString& value);

    // Returns the in-memory value of `key`, "" when absent. Pure; GUI thread.
    Q_INVOKABLE QString getValue(const QString& key) const;

    // Returns the settings' "versionName", or "0.0.0" when it is empty or absent. Pure.
    QString gameVersion() const;
    // Returns "0.0.0". Pure.
    QString defaultGameVersion() const;

    // Paths this object works on. Pure.
    QString settingsFilePath() const;
    QString trackingIdSourcePath() const;
    QString trackingIdCopyPath() const;

signals:
    void configChanged();

private:
    QString gameDataFolder() const;
    // Replaces the in-memory settings with the file's (empty when it cannot be read) and
    // returns what was read.
    std::optional<GameSettingsFile::Content> readSettings();

    QString m_programDir;
    const ConfigUtil& m_config;
    QMap<QString, QString> m_settings;
};

}  // namespace zu
