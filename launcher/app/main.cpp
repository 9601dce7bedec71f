// The launcher program: start-up in its fixed order, the event loop, and the wind-down.
#include "launcher/app/application_identity.h"
#include "launcher/app/common_properties.h"
#include "launcher/app/crash_reporting.h"
#include "launcher/app/crash_sight.h"
#include "launcher/app/logging_setup.h"
#include "launcher/app/qml_registration.h"
#include "launcher/app/render_fallback.h"
#include "launcher/app/single_app_handler.h"
#include "launcher/foundation/config_util.h"
#include "launcher/foundation/winsignal/event_loop_registry.h"
#include "launcher/tracking/data_track_manager.h"
#include "launcher/tracking/zu_data_event_id.h"
#include "launcher/update/selfupdate/zu_update_rubbish_cleaner.h"
#include "platform/qt/registry_settings.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QStandardPaths>
#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace {
// The analytics environment whose events go to the production host.
constexpr int kProductionDataEnv = 3;
}  // namespace

int main(int argc, char** argv) {
    // 1. Application object and arguments.
    // A widgets application: on Linux the tray icon and its menu are drawn with widgets; on
    // other systems it behaves as the plain GUI application.
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Settings live in the shared registry store. Installed before anything reads settings:
    // until step 8 names the application, nothing is stored (the device id is computed afresh).
    zu::platform::installRegistrySettings();

    // 2. Logging, first, so that everything after it is logged.
    zu::setupLogging();

    // 3. Configuration.
    zu::ConfigUtil* config = zu::ConfigUtil::instance();
    config->load();

    // 4. Single instance: when another launcher of this appCode runs and `arguments` lack
    //    "-rstart", wake it and return 0. This process holds the running marker until it ends.
    if (isAnotherInstanceRunning() && !arguments.contains(QStringLiteral("-rstart"))) {
        qInfo("another launcher runs: waking it");
        activateRunningInstance();
        return 0;
    }

    // 5. Crash reporting.
    zu::initSentry();

    // 6. Transfer library.
    curl_global_init(CURL_GLOBAL_ALL);

    // 7. Optional second crash reporter, looked for beside the program first.
    zu::loadCrashSight(config->getValue(QStringLiteral("crashsightAppKey")), config->version(),
                       {QCoreApplication::applicationDirPath()});

    // 8. Identity: settings and data folders are named after it from here on.
    zu::setApplicationIdentity(config->gameName());

    // 9. Analytics: events go to their own thread from here on; the staging file lives in the
    //    application-local data folder, now named after the game.
    zu::DataTrackManager::Create();
    zu::DataTrackManager* tracker = zu::DataTrackManager::instance();
    tracker->setTraceId(config->traceId());
    tracker->setScreenProperties(zu::DataTrackManager::readPrimaryScreen());
    zu::DataTrackManager::Init(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                               zu::buildCommonProperties(), config->dataEnv() != kProductionDataEnv);
    tracker->track(qint64(zu::ZuDataEventId::LAUNCHER_RUNNING_START), true);

    // 10. Rubbish cleaner thread: nothing waits for it; it deletes itself when done.
    auto* cleaner = new zu::ZuUpdateRubbishCleaner;
    QObject::connect(cleaner, &QThread::finished, cleaner, &QObject::deleteLater);
    cleaner->start(QThread::InheritPriority);

    // 11. QML engine, registrations and "$clientConfig".
    if (zu::useSoftwareRenderingWithoutOpenGL())
        qInfo("no OpenGL context: software rendering");
    auto engine = std::make_unique<QQmlApplicationEngine>();
    zu::registerQmlTypes(engine.get());

    // 12. A window that cannot be built ends the program instead of leaving it invisible.
    const QUrl mainUrl(QStringLiteral("qrc:/main.qml"));
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreated, &app,
        [mainUrl](QObject* object, const QUrl& url) {
            if (!object && url == mainUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);

    // 13. Window and event loop.
    engine->load(mainUrl);
    const int result = app.exec();

    // Wind-down. The engine's objects (updaters, repairer) own transfer threads, so they end
    // before the transfer library's global state is released; crash reporting stays open
    // until then so a crash while tearing down is still reported.
    // Analytics first: its worker thread and upload threads are joined, so no upload is still
    // using the transfer library when its global state goes.
    tracker->Destroy();
    engine.reset();
    // The engine's workers end on their own loop threads after the engine let them go; their
    // transfers are joined there. Wait for them, bounded, before libcurl's global state goes.
    if (!winSignal::EventLoopRegistry::instance().waitUntilEmpty(std::chrono::seconds(5)))
        qWarning("engine threads still running at exit");
    zu::closeCrashReporting();
    curl_global_cleanup();
    return result;
}
