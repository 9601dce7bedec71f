/*
 * Tests SettingsWriter::write against three stores in turn: a writable one, one on a full file
 * system, and one whose folder is a regular file. The suite installs the registry-backed settings
 * once, with fixed organisation and application names. Each test routes the default logger into
 * m_log so that the logged reason can be checked. Each case writes a new version and compares the
 * returned player message with the expected text. For the writable store it also reads the value
 * back.
 */
#include "launcher/app/settings_writer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include <filesystem>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "launcher/foundation/testing/full_disk.h"
#include "platform/qt/registry_settings.h"
#include "platform/registry.h"
#include "zu/testing/files.h"
#include "zu/testing/mount_namespace.h"
#include "zu/testing/qt_gui_application.h"

namespace zu {
namespace {

namespace fs = std::filesystem;

class SettingsWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::ensureGuiApplication("launcher_qml_types_test");
        platform::installRegistrySettings();
        QCoreApplication::setOrganizationName("VyGame");
        // These two names pick the registry key that the writable case reads back:
        // Software\VyGame\雾港传说.
        QCoreApplication::setApplicationName(QString::fromUtf8("雾港传说"));
    }
    void SetUp() override {
        // The previous default logger is kept so that TearDown can put it back; until then every
        // spdlog call in write lands in m_log.
        m_logger = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_log);
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("settings", sink));
    }
    void TearDown() override { spdlog::set_default_logger(m_logger); }

    std::ostringstream m_log;
    std::shared_ptr<spdlog::logger> m_logger;
};

// A store that really cannot take the write: the player is told why, the log says it, and a
// store that can take it reads the values back.
TEST_F(SettingsWriterTest, FailedWriteIsToldWithItsReason) {
    // The registry root taken from the environment, which the full-disk case mounts over and the
    // file case replaces.
    const fs::path root = platform::Registry::fromEnvironment().root();
    enum class Store { Writable, FullDisk, FileInPlaceOfTheFolder };
    const struct {
        const char* name;
        Store store;
        std::string message;
        const char* logged;
    } cases[] = {
        {"writable", Store::Writable, "", ""},
        {"on a full disk", Store::FullDisk, "磁盘空间不足。", "no space left on its disk"},
        {"a file where its folder belongs", Store::FileInPlaceOfTheFolder, "文件写入失败，请检查磁盘权限。",
         "the store cannot be written"},
    };
    int release = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied per case so the log check sees only this case's output.
        m_log.str("");
        // A new version each time: values the store already holds are not written again.
        const QString newVersion = QString("1.%1.0").arg(++release);
        const QVariantMap version{{"gameVersion", newVersion}, {"gameVersionId", "pkg-id"}};
        QString message;
        const auto write = [&] { message = SettingsWriter().write(version); };
        if (c.store == Store::FullDisk) {
            bool filled = false;
            const std::string failure = testing::withMount(
                testing::MountKind::Tmpfs, {}, root,
                [&] {
                    filled = testing::fillDisk(root);
                    write();
                },
                "1m");
            // GTEST_SKIP returns from the whole test, so the case that comes after this one is
            // skipped too when mounting fails.
            if (!failure.empty())
                GTEST_SKIP() << "mounting is not permitted here: " << failure;
            ASSERT_TRUE(filled);
        } else {
            if (c.store == Store::FileInPlaceOfTheFolder) {
                // The store's folder is removed and a regular file takes its path, so the sync
                // fails on a disk that still has room.
                fs::remove_all(root);
                testing::writeFile(root, "a regular file where the store's folder must be");
            }
            write();
        }
        EXPECT_EQ(message.toStdString(), c.message);
        // For the writable case the expected text is "", which find matches at position 0, so only
        // the message and the read-back check it.
        EXPECT_NE(m_log.str().find(c.logged), std::string::npos) << m_log.str();
        if (c.store == Store::Writable) {
            EXPECT_EQ(QSettings().value("gameVersion"), newVersion);
            // This read goes to the registry directly, proving the value reached the store and not
            // just the QSettings object.
            EXPECT_EQ(platform::Registry::fromEnvironment().readString(
                          platform::RegistryHive::CurrentUser, "Software\\VyGame\\雾港传说", "gameVersion"),
                      newVersion.toStdString());
        }
    }
}

}  // namespace
}  // namespace zu
