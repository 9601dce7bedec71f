#include "launcher/qml/tests/window/standins.h"

#include "launcher/app/settings_writer.h"
#include "launcher/tracking/zu_data_event_id.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QSettings>

namespace zu::qmltest {

// A function-local static is built on first use and lives until exit, so the C++ callers and every
// QML engine share one Scenario.
Scenario* Scenario::instance() {
    static Scenario scenario;
    return &scenario;
}

void Scenario::clearSettings() {
    // A default QSettings takes its store from the organization and application names set before
    // registration.
    QSettings settings;
    settings.clear();
    // sync writes the emptied store at once, so a check made straight after sees no keys.
    settings.sync();
}

QVariant Scenario::storedValue(const QString& key) {
    QSettings settings;
    return settings.value(key);
}

void Scenario::setSettingsWritable(bool writable) {
    // For a settings file in folder F, F is moved to "F.aside" and a regular file named F takes
    // its place; passing true deletes that file and moves "F.aside" back.
    const QString folder = QFileInfo(QSettings().fileName()).absolutePath();
    const QString aside = folder + QStringLiteral(".aside");
    if (writable) {
        QFile::remove(folder);
        QDir().rename(aside, folder);
        return;
    }
    QDir().rename(folder, aside);
    QFile blocker(folder);
    if (blocker.open(QIODevice::WriteOnly))
        blocker.write("a regular file where the settings folder must be");
}

QString Scenario::screenshotDir() const {
    // Empty when the variable is unset, which tells the QML to take no screenshots.
    return qEnvironmentVariable("ZU_QML_SCREENSHOT_DIR");
}

ZuUpdater::ZuUpdater(QObject* parent) : RecordingObject(parent) {
    // QML emits these signals as if they were methods; connecting them to this object records each
    // emission with its arguments, in the order emitted.
    connect(this, &ZuUpdater::downloadGame, this,
            [this](const QVariantList& hosts, const QVariantList& files) {
                record(QStringLiteral("downloadGame"), {QVariant(hosts), QVariant(files)});
            });
    connect(this, &ZuUpdater::updatePkgList, this,
            [this](const QString& type, const QVariantList& hosts, const QVariantList& files) {
                record(QStringLiteral("updatePkgList"), {type, QVariant(hosts), QVariant(files)});
            });
    connect(this, &ZuUpdater::pause, this, [this] { record(QStringLiteral("pause")); });
    connect(this, &ZuUpdater::resume, this, [this] { record(QStringLiteral("resume")); });
}

ZuLauncherUpdater::ZuLauncherUpdater(QObject* parent) : RecordingObject(parent) {
    connect(this, &ZuLauncherUpdater::update, this,
            [this](const QString& url) { record(QStringLiteral("update"), {url}); });
    connect(this, &ZuLauncherUpdater::cancel, this, [this] { record(QStringLiteral("cancel")); });
    connect(this, &ZuLauncherUpdater::installLauncher, this,
            [this](const QString& path) { record(QStringLiteral("installLauncher"), {path}); });
}

SingleAppHandler::SingleAppHandler(QObject* parent) : RecordingObject(parent) {
    connect(this, &SingleAppHandler::startListening, this,
            [this] { record(QStringLiteral("startListening")); });
}

void registerStandIns() {
    // The guard makes repeated calls harmless, so a type is never registered twice in one process.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    qmlRegisterType<GameRunner>("zu.qml.GameRunner", 1, 0, "GameRunner");
    qmlRegisterType<ZuUpdater>("zu.qml.ZuUpdater", 1, 0, "ZuUpdater");
    qmlRegisterType<ZuLauncherUpdater>("zu.qml.ZuLauncherUpdater", 1, 0, "ZuLauncherUpdater");
    qmlRegisterType<GameRepairer>("zu.qml.GameRepairer", 1, 0, "GameRepairer");
    qmlRegisterType<GameConfigManager>("zu.qml.GameConfigManager", 1, 0, "GameConfigManager");
    qmlRegisterType<SingleAppHandler>("zu.qml.SingleAppHandler", 1, 0, "SingleAppHandler");
    // The real writer: it writes the sandbox's settings store, which the tests make fail.
    qmlRegisterType<zu::SettingsWriter>("zu.qml.SettingsWriter", 1, 0, "SettingsWriter");
    // Each test file has an engine of its own; all of them share the process-wide objects.
    qmlRegisterSingletonType<DataTrackManager>(
        "zu.datatrack.DataTrackManager", 1, 0, "ZuDataTrackManager", [](QQmlEngine*, QJSEngine*) -> QObject* {
            // One static tracker serves every engine, so events tracked from any test file land in
            // the same list.
            static DataTrackManager tracker;
            // C++ ownership stops an engine's garbage collector from deleting a static object.
            QQmlEngine::setObjectOwnership(&tracker, QQmlEngine::CppOwnership);
            return &tracker;
        });
    ZuDataEventId::registerQmlType();
    qmlRegisterSingletonType<Scenario>("zu.test", 1, 0, "StandIns", [](QQmlEngine*, QJSEngine*) -> QObject* {
        QQmlEngine::setObjectOwnership(Scenario::instance(), QQmlEngine::CppOwnership);
        return Scenario::instance();
    });
}

}  // namespace zu::qmltest
