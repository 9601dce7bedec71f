// A stand-in for the uninstaller's window, for tests that need the real process: it removes
// the installation it lies in through ZuUninstaller with the shipped configuration's names,
// prints each progress report as "progress P D T STATUS NAME", and ends through
// quitAndDelSelf as the window's closing button does. Exit code 3 when the run reports an
// error. With "--kill-at N" it runs the worker on its main thread instead and kills itself
// (SIGKILL) right after the N-th deleted entry, as a player's task manager would; with N = 0
// right after the run finished, before the clean-up step.
// Usage (placed as <install>/Launcher/uninstall.exe): uninstall.exe [--kill-at N]
#include "uninstaller/uninstall_config.h"
#include "uninstaller/zu_uninstall_worker.h"
#include "uninstaller/zu_uninstaller.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

zu::GameNames shippedNames() {
    return {QStringLiteral("雾港传说"), QStringLiteral("MistharborTales"), QStringLiteral("qmv"),
            QStringLiteral("vostra"), QStringLiteral("MistharborTales")};
}

int killedPartWay(int killAt) {
    zu::ZuUninstallWorker worker(zu::UninstallEnvironment::current());
    worker.setNames(shippedNames());
    QObject::connect(
        &worker, &zu::ZuUninstallWorker::onProgress, [killAt](int, int deleted, int, QString, int status) {
            if (killAt > 0 && status == zu::ZuUninstallWorker::kDeletingFiles && deleted >= killAt)
                std::raise(SIGKILL);
        });
    QObject::connect(&worker, &zu::ZuUninstallWorker::finish, [] { std::raise(SIGKILL); });
    QObject::connect(&worker, &zu::ZuUninstallWorker::error, [](const QString& message) {
        std::printf("error %s\n", message.toUtf8().constData());
        std::fflush(stdout);
        std::_Exit(3);
    });
    worker.uninstall();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--kill-at") == 0)
        return killedPartWay(std::stoi(argv[2]));
    zu::ZuUninstaller uninstaller;
    const zu::GameNames names = shippedNames();
    uninstaller.setAppName(names.appName);
    uninstaller.setAppNameEn(names.appNameEn);
    uninstaller.setGameAppCode(names.gameAppCode);
    uninstaller.setGameExeName(QStringLiteral("MistharborTales"));
    uninstaller.setGameCompanyName(names.gameCompanyName);
    uninstaller.setGameProductName(names.gameProductName);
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
        // At once, as after a finished run: the thread checker does not see Qt's own wait for
        // the worker thread in the destructor.
        std::_Exit(3);
    });
    emit uninstaller.uninstall();
    return app.exec();
}
