/*
 * Exercises the real analytics manager through a QML engine, the way the window calls it. The
 * fixture connects a direct-connection catcher to trackEvent, so every emission is recorded on the
 * GUI thread whether or not a worker is running. Because Create runs only once, every case gets
 * the same manager, and TearDown's Destroy leaves the catcher working. One engine serves every
 * case because the singleton instance can belong to only one engine. A last check fixes the order
 * of the manager's signals and invokable signatures as QML sees them.
 */
#include "launcher/tracking/data_track_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>
#include <vector>

#include "launcher/tracking/testing/tracking_test_support.h"
#include "launcher/tracking/zu_data_event_id.h"

namespace zu {
namespace {

struct Emitted {
    QString eventId;
    QVariantMap infos;
    bool isFlush;
};

// The manager as QML sees it; its emitted events are caught on the emitting (GUI) thread.
class TrackingFromQml : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        DataTrackManager::Create();
        manager = DataTrackManager::instance();
        // The static is set once per process, so registration runs only in the first case and
        // later cases reuse its result.
        static const bool registered =
            DataTrackManager::registerQmlSingleton() >= 0 && ZuDataEventId::registerQmlType() >= 0;
        ASSERT_TRUE(registered);
        catcher = QObject::connect(
            manager, &DataTrackManager::trackEvent, manager,
            [this](QString id, QVariantMap infos, bool flush) {
                emitted.push_back({id, infos, flush});
            },
            Qt::DirectConnection);
    }
    void TearDown() override {
        QObject::disconnect(catcher);
        manager->Destroy();
    }

    // A singleton instance may only ever be seen by one engine, so the cases share one.
    static QQmlEngine& engine() {
        // Allocated once and kept until the process ends, so the registered singleton always stays
        // with the same engine.
        static QQmlEngine* shared = new QQmlEngine;
        return *shared;
    }

    void run(const QByteArray& body) {
        // The body runs in Component.onCompleted, so every statement has run by the time create
        // returns.
        QQmlComponent component(&engine());
        component.setData(
            "import QtQml 2.15\nimport zu.datatrack.DataTrackManager 1.0\n"
            "import zu.datatrack.DataEventId 1.0\nQtObject { Component.onCompleted: {" +
                body + "} }",
            QUrl("qrc:/caller.qml"));
        std::unique_ptr<QObject> object(component.create());
        // create returns null when the QML fails to compile or run; errorString explains why.
        ASSERT_TRUE(object) << component.errorString().toStdString();
    }

    DataTrackManager* manager = nullptr;
    QMetaObject::Connection catcher;
    std::vector<Emitted> emitted;
};

TEST_F(TrackingFromQml, EveryFormReachesTheWorkerAsTheProgramWouldSendIt) {
    // This C++ call and the first QML call emit the same entry, which shows that the QML enum
    // value arrives through the integer form.
    manager->track(qint64(ZuDataEventId::LAUNCHER_RUNNING_START));
    run("ZuDataTrackManager.track(ZuDataEventId.LAUNCHER_RUNNING_START);"
        "ZuDataTrackManager.track(ZuDataEventId.CLICK_START_GAME, false);"
        "ZuDataTrackManager.track(ZuDataEventId.UPDATE_RESULT, {result: '1', type: '游戏下载', size: 5});"
        "ZuDataTrackManager.track(ZuDataEventId.EXIT_CONFIRM_PAGE_SELECT, {select: 1}, false);"
        "ZuDataTrackManager.track('501473');"
        "ZuDataTrackManager.track('501472', {a: 'b'}, false);");
    const QVariantMap updateInfos{{"result", "1"}, {"type", QString::fromUtf8("游戏下载")}, {"size", 5}};
    // Forms called without a flag flush by default, as the expected true values show. For example,
    // the call with {select: 1} and false becomes that map with flush false.
    const std::vector<Emitted> expected = {
        {"501476", {}, true},
        {"501476", {}, true},
        {"501467", {}, false},
        {"501468", updateInfos, true},
        {"502559", {{"select", 1}}, false},
        {"501473", {}, true},
        {"501472", {{"a", "b"}}, false},
    };
    ASSERT_EQ(emitted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(emitted[i].eventId, expected[i].eventId) << i;
        EXPECT_EQ(emitted[i].infos, expected[i].infos) << i;
        EXPECT_EQ(emitted[i].isFlush, expected[i].isFlush) << i;
    }
}

TEST_F(TrackingFromQml, TheEngineLeavesTheManagerAlive) {
    {
        QQmlComponent component(&engine());
        component.setData(
            "import QtQml 2.15\nimport zu.datatrack.DataTrackManager 1.0\n"
            "QtObject { property QtObject tracker: ZuDataTrackManager }",
            QUrl("qrc:/holder.qml"));
        std::unique_ptr<QObject> holder(component.create());
        ASSERT_TRUE(holder) << component.errorString().toStdString();
        // While the holder exists, QML hands back the very object the program made.
        EXPECT_EQ(holder->property("tracker").value<QObject*>(), manager);
    }
    engine().collectGarbage();
    // Garbage collection only queues deletes; flushing DeferredDelete events would destroy the
    // manager here if QML owned it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The program still owns a working manager once QML let go of it.
    ASSERT_EQ(DataTrackManager::instance(), manager);
    EXPECT_EQ(QQmlEngine::objectOwnership(manager), QQmlEngine::CppOwnership);
    manager->track(qint64(ZuDataEventId::LAUNCHER_RUNNING_FINISH));
    // emitted is fresh for each case, so this single event is the only entry.
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].eventId, "501475");
}

TEST(DataTrackManagerMeta, SignalsThenTheInvokableFormsInTheirOrder) {
    const QMetaObject& meta = DataTrackManager::staticMetaObject;
    QStringList signatures;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        signatures.append(QString::fromLatin1(meta.method(i).methodSignature()));
    // methodOffset skips QObject's methods. A default argument yields one signature with the
    // parameter and one without, which is why track lists eight forms from four declarations.
    EXPECT_EQ(signatures.join(' ').toStdString(),
              "initTracker(QString,QVariantMap,bool) trackEvent(QString,QVariantMap,bool) "
              "track(QString,bool) track(QString) track(QString,QVariantMap,bool) track(QString,QVariantMap) "
              "track(qlonglong,bool) track(qlonglong) track(qlonglong,QVariantMap,bool) "
              "track(qlonglong,QVariantMap) Destroy()");
}

}  // namespace
}  // namespace zu
