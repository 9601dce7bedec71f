// The uninstaller program: names itself, starts analytics, registers its QML types and shows
// its window. A finished uninstallation ends the process from ZuUninstaller::quitAndDelSelf.
#include "launcher/tracking/data_track_manager.h"
#include "platform/qt/registry_settings.h"
#include "platform/shell.h"
#include "uninstaller/uninstall_config.h"
#include "uninstaller/zu_uninstaller.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>
#include <QtQml>

#include <memory>

int main(int argc, char** argv) {
    // The window reads its configuration with a synchronous local request, which Qt asks to be
    // allowed explicitly.
    qputenv("QML_XHR_ALLOW_FILE_READ", "1");

    // 1. Application object.
    auto app = std::make_unique<QGuiApplication>(argc, argv);

    // 2. Identity: the device-id cache lives in HKEY_CURRENT_USER\Software\VyGame\ZuUninstaller
    //    of the shared registry store.
    zu::platform::installRegistrySettings();
    QCoreApplication::setOrganizationName(QStringLiteral("VyGame"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vygame.example.com"));
    QCoreApplication::setApplicationName(QStringLiteral("ZuUninstaller"));

    // The window is plain 2-D. The software scene graph redraws and hands on only what changed
    // (the progress bar), where OpenGL without a paced swap (a software OpenGL, a virtual
    // display) redraws and copies the whole window for each frame of the removal.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);

    // 3. Engine and window icon.
    auto engine = std::make_unique<QQmlApplicationEngine>();
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/unins.ico")));

    // 4. Analytics, staged in the temporary folder that the installer uses too. No trace id
    //    and no start event; always the production service.
    zu::DataTrackManager::Create();
    zu::DataTrackManager::Init(zu::UninstallEnvironment::current().tempDir, zu::buildUninstallProperties(),
                               false);

    // 5. QML types.
    qmlRegisterType<zu::ZuUninstaller>("zu.qml.ZuUninstaller", 1, 0, "ZuUninstaller");
    zu::DataTrackManager::registerQmlSingleton();

    // 6. A window that cannot be built ends the program.
    const QUrl mainUrl(QStringLiteral("qrc:/main.qml"));
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreated, app.get(),
        [mainUrl](QObject* object, const QUrl& url) {
            if (!object && url == mainUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);

    // 7. Window and event loop.
    engine->load(mainUrl);
    const int result = app->exec();
    // The analytics threads end before the objects they use; events not yet sent are lost, as
    // they are when the process ends after an uninstallation.
    zu::DataTrackManager::instance()->Destroy();
    engine.reset();
    app.reset();
    return result;
}
