/*
 * Checks that registerQmlTypes makes GameRunner and GameConfigManager creatable from QML under
 * their module names, by compiling and creating a small inline component.
 */
#include "launcher/app/qml_registration.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

// Kept apart from the game runner's own tests: the QML engine's loader thread is not built for
// the thread checker, and those tests run under it.
namespace {

// Creates one QGuiApplication for the whole process on the first call and never deletes it. argc
// and argv are static because Qt keeps references to them for the application's lifetime.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "launcher_game_runner_qml_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

TEST(QmlRegistration, GameRunnerAndGameConfigManagerAreCreatableFromQml) {
    ensureApplication();
    QQmlEngine engine;
    zu::registerQmlTypes(&engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick 2.15
        import zu.qml.GameRunner 1.0
        import zu.qml.GameConfigManager 1.0
        Item {
            GameRunner { id: runner }
            GameConfigManager { id: gameConfig }
            property bool exists: runner.gameExists()
            property string version: gameConfig.gameVersion
            property string defaultVersion: gameConfig.defaultGameVersion
        })",
                      QUrl("qrc:/registration_probe.qml"));
    // create() returns null on error, so the component's error string is printed on failure.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // The bindings ran through the registered types; the default runner finds no client where it
    // looks, and both versions read "0.0.0".
    EXPECT_FALSE(root->property("exists").toBool());
    EXPECT_EQ(root->property("version").toString(), "0.0.0");
    EXPECT_EQ(root->property("defaultVersion").toString(), "0.0.0");
}

}  // namespace
