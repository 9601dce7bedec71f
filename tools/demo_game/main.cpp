// The demo game client, "MistharborTales.exe": one small window that shows the game's name,
// version and channel (from the game's settings file), the tracking id the launcher copied
// into its plug-in folder, and the screen mode it was started with; it ends with 0 when the
// window is closed.
//
// ZU_DEMO_GAME_REPORT=FILE (tests): write the shown texts to FILE as one JSON object once the
// window is up, then quit.
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "tools/demo_game/game_window.h"
#include "tools/demo_game/launch_info.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();

    zu::demo::LaunchInfo info = zu::demo::LaunchInfo::fromArguments(arguments);
    const QString program = QCoreApplication::applicationFilePath();
    const QString settingsPath = zu::demo::LaunchInfo::settingsPathFor(program);
    if (!info.readSettings(settingsPath))
        qWarning("cannot read the game settings %s", qUtf8Printable(settingsPath));
    info.readTrackingId(zu::demo::LaunchInfo::trackingIdPathFor(program));

    zu::demo::GameWindow window(info);
    window.show();

    const QString reportPath = qEnvironmentVariable("ZU_DEMO_GAME_REPORT");
    if (!reportPath.isEmpty()) {
        QTimer::singleShot(0, &window, [&window, reportPath] {
            QFile report(reportPath);
            if (report.open(QIODevice::WriteOnly | QIODevice::Truncate))
                report.write(QJsonDocument(QJsonObject::fromVariantMap(window.shownTexts())).toJson());
            window.close();
        });
    }
    return app.exec();
}
