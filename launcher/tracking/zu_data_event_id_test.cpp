/*
 * Checks the event-id enumeration's keys, values and declaration order through Qt's meta-object
 * data. It also checks that QML can read members of the registered type but cannot create an
 * instance of it.
 */
#include "launcher/tracking/zu_data_event_id.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

namespace zu {
namespace {

TEST(ZuDataEventId, EnumerationKeepsDeclarationOrderAndValues) {
    const QMetaEnum ids = QMetaEnum::fromType<ZuDataEventId::EventId>();
    // The count is asserted first because the loop indexes the fixed expected table up to
    // keyCount.
    ASSERT_EQ(ids.keyCount(), 25);
    const std::pair<const char*, int> expected[] = {
        {"LAUNCHER_RUNNING_START", 501476},
        {"LAUNCHER_RUNNING_FINISH", 501475},
        {"REQUEST_VERSION_MANIFEST", 501474},
        {"REQUEST_PROJECT_MANIFEST", 501473},
        {"CLICK_START_DOWNLOAD", 501472},
        {"PROGRESS_DOWNLOAD_PERCENT", 501471},
        {"LAUNCHER_PROGRESS_DOWNLOAD_PERCENT", 502554},
        {"PROGRESS_UNZIP_START", 501470},
        {"PROGRESS_UNZIP_FINISH", 501469},
        {"UPDATE_RESULT", 501468},
        {"CLICK_START_GAME", 501467},
        {"RESULT_START_GAME", 501466},
        {"CLICK_REPAIR_GAME", 502546},
        {"FILE_DIFF_START", 502547},
        {"FILE_DIFF_END", 502548},
        {"START_DOWNLOAD_FILE", 502549},
        {"DOWNLOAD_FILE_RESULT", 502550},
        {"LAUNCHER_UPDATE_PAGE_SHOW", 502551},
        {"LAUNCHER_UPDATE_CLICK", 502552},
        {"DOWNLOAD_LAUNCHER_START", 502553},
        {"DOWNLOAD_LAUNCHER_RESULT", 502555},
        {"EXIT_CONFIRM_PAGE_SHOW", 502558},
        {"EXIT_CONFIRM_PAGE_SELECT", 502559},
        {"GAME_DOWNLOAD_STATE", 502556},
        {"LAUNCHER_DOWNLOAD_STATE", 502557},
    };
    // QMetaEnum indices follow declaration order, so index i pairs with entry i even where the
    // values are not ascending.
    for (int i = 0; i < ids.keyCount(); ++i) {
        EXPECT_STREQ(ids.key(i), expected[i].first);
        EXPECT_EQ(ids.value(i), expected[i].second) << expected[i].first;
    }
}

class ZuDataEventIdQml : public ::testing::Test {
protected:
    void SetUp() override {
        // Static because QCoreApplication keeps references to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "tracking_keys_test";
        static char* argv[] = {name, nullptr};
        // A fresh application for each case, destroyed together with the fixture.
        m_app = std::make_unique<QCoreApplication>(argc, argv);
        // A negative type id would mean registration failed.
        ASSERT_GE(ZuDataEventId::registerQmlType(), 0);
    }
    std::unique_ptr<QCoreApplication> m_app;
};

TEST_F(ZuDataEventIdQml, QmlReadsMembersButCannotCreateIt) {
    QQmlEngine engine;
    QQmlComponent reader(&engine);
    reader.setData(
        "import QtQml 2.15\nimport zu.datatrack.DataEventId 1.0\n"
        "QtObject { property int start: ZuDataEventId.LAUNCHER_RUNNING_START;"
        " property int last: ZuDataEventId.LAUNCHER_DOWNLOAD_STATE }",
        QUrl("qrc:/reader.qml"));
    // create() returns null on error, and errorString() then explains why.
    std::unique_ptr<QObject> object(reader.create());
    ASSERT_TRUE(object) << reader.errorString().toStdString();
    EXPECT_EQ(object->property("start").toInt(), 501476);
    EXPECT_EQ(object->property("last").toInt(), 502557);

    QQmlComponent creator(&engine);
    creator.setData("import QtQml 2.15\nimport zu.datatrack.DataEventId 1.0\nZuDataEventId {}",
                    QUrl("qrc:/creator.qml"));
    std::unique_ptr<QObject> created(creator.create());
    // Creation fails because the type is uncreatable, and the error carries the reason given at
    // registration.
    EXPECT_FALSE(created);
    EXPECT_TRUE(creator.errorString().contains("Event Id Defines.")) << creator.errorString().toStdString();
}

}  // namespace
}  // namespace zu
