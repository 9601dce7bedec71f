// Does what the launcher does with the installer's hand-over files, from the folder it is copied
// into: loads the configuration (shipped config.json, then chid_info.json beside the program) and
// copies tid.dat into the game's plug-in folder, as the launcher does after an update. Prints
// the channel values it read and the tracking id copy's path as one JSON object.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "launcher/foundation/config_util.h"
#include "launcher/foundation/game_config_manager.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    zu::ConfigUtil* config = zu::ConfigUtil::instance();
    config->load();
    zu::GameConfigManager game(QCoreApplication::applicationDirPath(), *config);
    game.syncTrackingIdFile();

    QJsonObject out;
    out.insert("channelId", config->channelId());
    out.insert("cochannelId", config->cochannelId());
    out.insert("trackingIdCopy", game.trackingIdCopyPath());
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
