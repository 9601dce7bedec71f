/*
 * Checks that registerQmlTypes makes the launcher's types importable. A QML snippet imports three
 * of the modules, instantiates GameRunner, GameRepairer and GameConfigManager, and exposes their
 * results as root properties that the test reads back.
 */
#include "launcher/app/qml_registration.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

#include "zu/testing/qt_gui_application.h"

namespace {

TEST(QmlRegistration, EngineTypesAreCreatableFromQml) {
    zu::testing::ensureGuiApplication("launcher_qml_registration_test");
    QQmlEngine engine;
    zu::registerQmlTypes(&engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick 2.15
        import zu.qml.GameRunner 1.0
        import zu.qml.GameConfigManager 1.0
        import zu.qml.GameRepairer 1.0
        Item {
            GameRunner { id: runner }
            GameRepairer { id: repairer }
            property bool repairerMade: repairer !== null
            GameConfigManager { id: gameConfig }
            property bool exists: runner.gameExists()
            property string version: gameConfig.gameVersion
            property string defaultVersion: gameConfig.defaultGameVersion
        })",
                      QUrl("qrc:/registration_probe.qml"));
    std::unique_ptr<QObject> root(component.create());
    // create returns null when an import or type fails to resolve, and errorString then names the
    // failure.
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // The expected values are those of the test environment: no game found and both versions
    // "0.0.0".
    EXPECT_FALSE(root->property("exists").toBool());
    EXPECT_TRUE(root->property("repairerMade").toBool());
    EXPECT_EQ(root->property("version").toString(), "0.0.0");
    EXPECT_EQ(root->property("defaultVersion").toString(), "0.0.0");
}

}  // namespace
