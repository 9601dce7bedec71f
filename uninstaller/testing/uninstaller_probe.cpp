// A stand-in for the uninstaller's window, for tests that need the real process: it removes
// the installation it lies in through ZuUninstaller with the shipped configuration's names,
// prints each progress report as "progress P D T STATUS NAME", and ends through
// quitAndDelSelf as the window's closing button does. Exit code 3 when the run reports an
// error. Usage (placed as <install>/Launcher/uninstall.exe): uninstall.exe
#include "uninstaller/uninstall_config.h"
#include "uninstaller/zu_uninstaller.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    zu::ZuUninstaller uninstaller;
    uninstaller.setAppName(QStringLiteral("雾港传说"));
    uninstaller.setAppNameEn(QStringLiteral("MistharborTales"));
    uninstaller.setGameAppCode(QStringLiteral("qmv"));
    uninstaller.setGameExeName(QStringLiteral("MistharborTales"));
    uninstaller.setGameCompanyName(QStringLiteral("vostra"));
    uninstaller.setGameProductName(QStringLiteral("MistharborTales"));
    QObject::connect(&uninstaller, &zu::ZuUninstaller::progress,
                     [](int progress, int deleted, int total, const QString& name, int status) {
                         std::printf("progress %d %d %d %d %s\n", progress, deleted, total, status,
                                     name.toUtf8().constData());
                     });
    QObject::connect(&uninstaller, &zu::ZuUninstaller::finish, &uninstaller,
                     &zu::ZuUninstaller::quitAndDelSelf);
    QObject::connect(&uninstaller, &zu::ZuUninstaller::error, [](const QString& message) {
        std::printf("error %s\n", message.toUtf8().constData());
        std::fflush(stdout);
        QCoreApplication::exit(3);
    });
    emit uninstaller.uninstall();
    return app.exec();
}
