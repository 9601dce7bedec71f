// The game updater as the launcher's QML sees it: creatable from its module, with the
// signals the launch controller emits and handles.
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

#include <gtest/gtest.h>

#include "launcher/app/qml_registration.h"
#include "launcher/foundation/winsignal/testing/winsignal_test_support.h"

namespace {

TEST(QmlRegistration, ZuUpdaterIsCreatableAndAnswersPause) {
    int argc = 1;
    char name[] = "updater_registration_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QQmlEngine engine;
    zu::registerQmlTypes(&engine);
    QQmlComponent component(&engine);
    // Only pause and resume: a download would use the folders beside this test program.
    component.setData(R"(
        import QtQml 2.15
        import zu.qml.ZuUpdater 1.0
        QtObject {
            property var reports: []
            property int ends: 0
            property ZuUpdater updater: ZuUpdater {
                onProgressChanged: reports.push([progress, completedBytes, totalBytes, speed, status])
                onFinished: ends += 1
                onFailure: ends += 1
            }
            function pauseAndWait() { updater.pause(); updater.resume() }
        })",
                      QUrl("qrc:/updater_probe.qml"));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    QMetaObject::invokeMethod(root.get(), "pauseAndWait");
    EXPECT_TRUE(winSignal::testing::WaitUntil([&] {
        QCoreApplication::processEvents();
        return root->property("reports").toList().size() == 1;
    }));
    EXPECT_EQ(root->property("reports").toList().at(0).toList(), (QVariantList{0, 0, 0, 0, 1}));
    EXPECT_EQ(root->property("ends").toInt(), 0);
}

}  // namespace
