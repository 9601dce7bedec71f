#include "launcher/app/qml_registration.h"

#include "launcher/app/game_runner.h"
#include "launcher/app/settings_writer.h"
#include "launcher/app/single_app_handler.h"
#include "launcher/foundation/config_util.h"
#include "launcher/foundation/game_config_manager.h"
#include "launcher/tracking/data_track_manager.h"
#include "launcher/tracking/zu_data_event_id.h"
#include "launcher/update/repair/game_repairer.h"
#include "launcher/update/selfupdate/zu_launcher_updater.h"
#include "launcher/update/updater/zu_updater.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>

namespace zu {

void registerQmlTypes(QQmlEngine* engine) {
    // In this order, all 1.0 (each joins with its class):
    //   "zu.qml.GameRunner" GameRunner, "zu.qml.ZuUpdater" ZuUpdater,
    //   "zu.qml.ZuLauncherUpdater" ZuLauncherUpdater, "zu.qml.GameRepairer" GameRepairer,
    //   "zu.qml.GameConfigManager" GameConfigManager, "zu.qml.SingleAppHandler" SingleAppHandler,
    //   "zu.qml.SettingsWriter" SettingsWriter,
    // then the analytics singleton (the instance made at start-up) and the event ids.
    qmlRegisterType<GameRunner>("zu.qml.GameRunner", 1, 0, "GameRunner");
    qmlRegisterType<ZuUpdater>("zu.qml.ZuUpdater", 1, 0, "ZuUpdater");
    qmlRegisterType<ZuLauncherUpdater>("zu.qml.ZuLauncherUpdater", 1, 0, "ZuLauncherUpdater");
    qmlRegisterType<GameRepairer>("zu.qml.GameRepairer", 1, 0, "GameRepairer");
    qmlRegisterType<GameConfigManager>("zu.qml.GameConfigManager", 1, 0, "GameConfigManager");
    qmlRegisterType<SingleAppHandler>("zu.qml.SingleAppHandler", 1, 0, "SingleAppHandler");
    qmlRegisterType<SettingsWriter>("zu.qml.SettingsWriter", 1, 0, "SettingsWriter");
    DataTrackManager::registerQmlSingleton();
    ZuDataEventId::registerQmlType();
    engine->rootContext()->setContextProperty(QStringLiteral("$clientConfig"), ConfigUtil::instance());
}

}  // namespace zu
