/*
 * Drives SingleAppHandler from a QML object the way the window does. The object starts the handler
 * once it is complete, stops it on destruction, and counts the wake-ups it receives. The test
 * waits for the event to exist, sends one wake-up, then destroys the object and engine and checks
 * that the event is gone.
 */
#include "launcher/app/single_app_handler.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml>

#include <memory>

#include <gtest/gtest.h>

#include "platform/named_objects.h"
#include "zu/testing/qt_event_loop.h"

// The handler as the window uses it: started when the window is complete, stopped when it is
// destroyed with the engine.
namespace {

using zu::testing::runUntil;

// True while the wake-up event for appCode exists, which open reports by returning a non-null
// object.
bool listening(const QString& appCode) {
    return zu::platform::NamedEvent::open(instanceKey("SingleApp.Actived", appCode).toStdString()) != nullptr;
}

class SingleAppTest : public ::testing::Test {
protected:
    void SetUp() override { zu::testing::ensureCoreApplication("launcher_single_app_qml_test"); }
};

TEST_F(SingleAppTest, WindowUsageFromQml) {
    qmlRegisterType<SingleAppHandler>("zu.qml.SingleAppHandler", 1, 0, "SingleAppHandler");
    auto engine = std::make_unique<QQmlEngine>();
    QQmlComponent component(engine.get());
    // The configured appCode is used from QML; this process has none loaded: "".
    component.setData(R"(
        import QtQml 2.15
        import zu.qml.SingleAppHandler 1.0
        QtObject {
            property int wakeUps: 0
            property var handler: SingleAppHandler {
                onReceiveOtherInstanceEvent: function (eventName) {
                    if (eventName === "SingleApp.Actived") wakeUps += 1
                }
            }
            Component.onCompleted: handler.startListening()
            Component.onDestruction: handler.stop()
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // The listener creates its event on its own thread, so the test runs the event loop until the
    // event exists.
    ASSERT_TRUE(runUntil([] { return listening(""); }));
    EXPECT_TRUE(activateRunningInstance(QString()));
    ASSERT_TRUE(runUntil([&] { return root->property("wakeUps").toInt() == 1; }));
    // Destroying the root runs Component.onDestruction, which stops the handler and releases its
    // event before the engine goes.
    root.reset();
    engine.reset();
    EXPECT_FALSE(listening(""));
}

}  // namespace
