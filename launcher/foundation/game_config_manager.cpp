/*
 * Reads the game client's settings file into an in-memory map and, at construction, rewrites its
 * channel values with the launcher's configuration. It also copies the launcher's tid.dat beside
 * the game's plug-ins. All paths come from the program folder and the configured client name.
 * readSettings is shared by refreshConfig and adjustGameChannelInfo, and each of them emits
 * configChanged after the map is replaced. setValue changes only the map, and the version getters
 * read from it.
 */
#include "launcher/foundation/game_config_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtDebug>

#include <cerrno>
#include <cstring>

#include "launcher/foundation/config_util.h"
#include "launcher/foundation/file_util.h"
#include "launcher/foundation/game_settings_file.h"
#include "platform/regular_file.h"

namespace zu {
namespace {

// gameVersion falls back to this when "versionName" is empty or absent.
constexpr const char* kDefaultGameVersion = "0.0.0";
constexpr const char* kChannelIdKey = "channelId";
constexpr const char* kCochannelIdKey = "cochannelId";
constexpr const char* kVersionKey = "versionName";
// Fewer entries means a missing or nearly empty file, which the launcher must not create.
constexpr int kMinimumEntriesToAdjust = 2;

}  // namespace

// Keeps a reference to the ConfigUtil singleton, so the singleton must outlive this object.
GameConfigManager::GameConfigManager(QObject* parent)
    : GameConfigManager(QCoreApplication::applicationDirPath(), *ConfigUtil::instance(), parent) {}

GameConfigManager::GameConfigManager(const QString& programDir, const ConfigUtil& config, QObject* parent)
    : QObject(parent), m_programDir(programDir), m_config(config) {
    // Runs during construction, so the configChanged emitted here reaches no connection.
    adjustGameChannelInfo();
}

QString GameConfigManager::gameDataFolder() const {
    // For example, programDir "/opt/L/bin" and client "Tide" give
    // "/opt/L/bin/../Client/Tide_Data", with the ".." left uncleaned.
    return m_programDir + "/../Client/" + m_config.clientName() + "_Data";
}

QString GameConfigManager::settingsFilePath() const {
    return gameDataFolder() + "/StreamingAssets/MoxKit/moxkit.properties";
}

QString GameConfigManager::trackingIdSourcePath() const {
    return QDir::cleanPath(m_programDir + "/tid.dat");
}

QString GameConfigManager::trackingIdCopyPath() const {
    // cleanPath folds the "..": "/opt/L/bin/../Client/Tide_Data/Plugins/x86_64/tid.dat" becomes
    // "/opt/L/Client/Tide_Data/Plugins/x86_64/tid.dat".
    return QDir::cleanPath(gameDataFolder() + "/Plugins/x86_64/tid.dat");
}

std::optional<GameSettingsFile::Content> GameConfigManager::readSettings() {
    std::optional<GameSettingsFile::Content> content = GameSettingsFile::read(settingsFilePath());
    // A failed read empties the map, so values from an earlier read do not outlive the file.
    m_settings = content ? content->entries : QMap<QString, QString>();
    return content;
}

void GameConfigManager::refreshConfig() {
    readSettings();
    emit configChanged();
}

void GameConfigManager::adjustGameChannelInfo() {
    const std::optional<GameSettingsFile::Content> content = readSettings();
    emit configChanged();
    if (!content || m_settings.size() < kMinimumEntriesToAdjust)
        return;

    // The map takes the launcher's values before the rewrite, so getValue shows them even when the
    // file is left unchanged.
    const QMap<QString, QString> values{{kChannelIdKey, m_config.channelId()},
                                        {kCochannelIdKey, m_config.cochannelId()}};
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        m_settings.insert(it.key(), it.value());
    const std::optional<QByteArray> bytes = GameSettingsFile::rewrite(*content, values);
    if (!bytes) {
        qDebug().noquote() << "Game settings file is not valid UTF-8 or would not read back, left unchanged:"
                           << settingsFilePath();
        return;
    }
    // The file is written only when the rewrite changed its bytes.
    if (*bytes != content->bytes && !GameSettingsFile::write(settingsFilePath(), *bytes))
        qDebug().noquote() << "Failed to write game settings file:" << settingsFilePath();
}

void GameConfigManager::syncTrackingIdFile() {
    // Both files lie in folders other accounts may write: a FIFO there is never waited on.
    const std::optional<std::string> bytes = platform::readRegularFile(toFsPath(trackingIdSourcePath()));
    // A missing source is normal and is not logged; other read failures are logged.
    if (!bytes) {
        if (errno != ENOENT)
            qDebug("Failed to read source tid.dat: %s", std::strerror(errno));
        return;
    }
    const QString copyPath = trackingIdCopyPath();
    // A missing copy reads as nullopt, which never equals the source's bytes, so it is written.
    if (platform::readRegularFile(toFsPath(copyPath)) == bytes)
        return;

    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(copyPath).absolutePath())) {
        qDebug("Failed to create destination directory for tid.dat.");
        return;
    }
    // Written through a temporary file so a failed write never leaves a cut-off id behind.
    if (const int error = replaceFileKeepingMode(toFsPath(copyPath), *bytes))
        qDebug("Failed to write tid.dat to game directory: %s", std::strerror(error));
}

void GameConfigManager::setValue(const QString& key, const QString& value) {
    m_settings.insert(key, value);
    emit configChanged();
}

QString GameConfigManager::getValue(const QString& key) const {
    return m_settings.value(key);
}

QString GameConfigManager::gameVersion() const {
    const QString version = m_settings.value(kVersionKey);
    return version.isEmpty() ? QString::fromLatin1(kDefaultGameVersion) : version;
}

QString GameConfigManager::defaultGameVersion() const {
    return QString::fromLatin1(kDefaultGameVersion);
}

}  // namespace zu
