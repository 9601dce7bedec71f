/*
 * Tests loading of the crash library and log forwarding, using a fake library from the build
 * folder. The fake writes each call it receives as a tab-separated line to the file named by
 * ZU_FAKE_CRASHSIGHT_LOG. The fixture points that variable at the sandbox and sets up logging.
 * After each test it unloads the library, so the next load starts as in a new process.
 */
#include "launcher/app/crash_sight.h"
#include "launcher/app/logging_setup.h"
#include "zu/testing/sandbox.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zu {
namespace {

class CrashSightTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_record = QString::fromStdString(zu::testing::sandboxDir()) + "/crashsight.txt";
        setenv("ZU_FAKE_CRASHSIGHT_LOG", m_record.toUtf8().constData(), 1);
        setupLogging(QString::fromStdString(zu::testing::sandboxDir()) + "/logs");
    }
    void TearDown() override { unloadCrashSightForTesting(); }
    // Returns one entry per recorded call; a missing file means no call was made.
    QStringList recordedCalls() const {
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QString m_record;
};

TEST_F(CrashSightTest, LoadedLibrarySeesInitAndMessagesFromInfoUp) {
    ASSERT_TRUE(loadCrashSight(QVariant(QStringLiteral("app-key-9")), QStringLiteral("1.2.1"), {ZU_BIN_DIR}));
    qDebug("not passed on");
    qInfo("hello");
    qWarning("disk nearly full");
    qCritical("gone");
    // Debug messages stay local. Info, warning and critical messages arrive with levels 2, 3 and
    // 5, the tag ZuLauncher and the logger's location prefix, after the init call with an empty
    // user id.
    EXPECT_EQ(recordedCalls(), (QStringList{
                                   "init\t\t1.2.1\tapp-key-9",
                                   "log\t2\tZuLauncher\t[Unknown:0] hello",
                                   "log\t3\tZuLauncher\t[Unknown:0] disk nearly full",
                                   "log\t5\tZuLauncher\t[Unknown:0] gone",
                               }));
    setCrashSightPrintLog(nullptr);
}

TEST_F(CrashSightTest, NothingHappensWithoutAStringKeyOrWithoutTheLibrary) {
    // The sandbox holds no copy of the library, so the "library missing" case has nothing to load
    // from its folder.
    const QString empty = QString::fromStdString(zu::testing::sandboxDir());
    struct Case {
        const char* name;
        QVariant key;
        QStringList folders;
    } cases[] = {
        {"key absent", QVariant(), {ZU_BIN_DIR}},
        {"key not a string", QVariant(12345), {ZU_BIN_DIR}},
        {"library missing", QVariant(QStringLiteral("k")), {empty}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(loadCrashSight(c.key, QStringLiteral("1.0"), c.folders));
        EXPECT_EQ(crashSightPrintLog(), nullptr);
        qWarning("not forwarded");
        // No case may create the record file: the warning logged above reached no library.
        EXPECT_TRUE(recordedCalls().isEmpty());
    }
}

}  // namespace
}  // namespace zu
