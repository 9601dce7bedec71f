/*
 * Tests the QSettings format that installRegistrySettings installs by writing through QSettings,
 * the QML Settings type and openRegistrySettings, then checking the stored values directly through
 * a Registry opened from the environment. The fixture sets up the application once per suite, so
 * every test's default QSettings maps to the key Software\VyGame\<game name> in the current-user
 * hive. A separate probe program, started through QProcess, stands in for other processes that
 * read or write the same store. Later tests damage the hive file or plant a link or FIFO at the
 * change stamp, and check that settings writes still land.
 */
#include "platform/qt/registry_settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSize>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry.h"
#include "zu/testing/deadline.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/sandbox.h"

using namespace zu::platform;

namespace {

// Every test uses the current-user hive; only NativePathFormReachesAnyKey writes to the
// local-machine hive.
constexpr auto HKCU = RegistryHive::CurrentUser;
const QString kGame = QString::fromUtf8("\xE9\x9B\xBE\xE6\xB8\xAF\xE4\xBC\xA0\xE8\xAF\xB4");  // 雾港传说
// The key the default QSettings of this application maps to, built from the organization and
// application names set in SetUpTestSuite.
const std::string kGameKey = "Software\\VyGame\\" + kGame.toStdString();

class RegistrySettings : public ::testing::Test {
protected:
    // Runs once for the whole suite, so every test shares the same format, organization and
    // application name, and with them the same key.
    static void SetUpTestSuite() {
        zu::testing::ensureCoreApplication("registry_settings_test");
        installRegistrySettings();
        QCoreApplication::setOrganizationName("VyGame");
        QCoreApplication::setApplicationName(kGame);
    }

    // Makes every cached QSettings of this process read the store again, as any commit by
    // another process does.
    void commitElsewhere() { store.setString(HKCU, "Software\\Elsewhere", "tick", "x"); }

    // Starts the probe with the given arguments and returns what it printed; exitCode, when given,
    // receives its exit status.
    QString runProbe(const QStringList& args, int* exitCode = nullptr) {
        QProcess probe;
        probe.start(QStringLiteral(ZU_BIN_DIR "/registry_settings_probe"), args);
        // EXPECT rather than ASSERT, so a probe that hangs past 30000 ms still lets the test read
        // whatever output it produced.
        EXPECT_TRUE(probe.waitForFinished(30000));
        if (exitCode)
            *exitCode = probe.exitCode();
        return QString::fromUtf8(probe.readAllStandardOutput());
    }

    // The expectation at the end of the first test checks that this root lies inside the test
    // sandbox.
    Registry store = Registry::fromEnvironment();
};

}  // namespace

TEST_F(RegistrySettings, DefaultSettingsLiveUnderTheApplicationKeyWithNativeTypes) {
    // A second install must report the format that is already the default, so calling it more than
    // once is harmless.
    EXPECT_EQ(QSettings::defaultFormat(), installRegistrySettings());
    {
        // The scope ends before the checks, because destroying the QSettings object writes its
        // changes.
        QSettings settings;
        settings.setValue("DeviceId", "0123abcd");
        settings.setValue("GameSettings/resolution", "1600*900");
        settings.setValue("GameSettings/fullscreen", false);
        settings.setValue("count", 7);
        settings.setValue("big", qint64(1) << 40);
        settings.setValue("list", QStringList{"a", "b"});
    }
    // Key paths match without regard to ASCII case, so a different spelling finds the same key.
    EXPECT_TRUE(store.keyExists(HKCU, "SOFTWARE\\vygame\\" + kGame.toStdString()));
    EXPECT_EQ(store.readString(HKCU, kGameKey, "DeviceId"), "0123abcd");
    EXPECT_EQ(store.readString(HKCU, kGameKey + "\\GameSettings", "resolution"), "1600*900");
    // A bool is stored as the string "false", not as a DWORD.
    EXPECT_EQ(store.readString(HKCU, kGameKey + "\\GameSettings", "fullscreen"), "false");
    EXPECT_EQ(store.readDword(HKCU, kGameKey, "count"), 7u);
    // 1 << 40 does not fit in 32 bits, so the value must come back as a QWORD.
    EXPECT_EQ(store.readQword(HKCU, kGameKey, "big"), std::uint64_t(1) << 40);
    // A QStringList becomes a multi-string value, holding the items "a" and "b".
    EXPECT_EQ(store.readMultiString(HKCU, kGameKey, "list"), (std::vector<std::string>{"a", "b"}));
    // The store lies in the sandbox, never in the real home folder.
    EXPECT_EQ(store.root().string().rfind(zu::testing::sandboxDir(), 0), 0u);
}

TEST_F(RegistrySettings, OtherVariantsRoundTripThroughTheStore) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    const QVariantMap map{{"k", 1}, {"s", "v"}};
    // Each case is written under its own name, then read back through a fresh QSettings object
    // after the store changes.
    struct Case {
        const char* key;
        QVariant value;
    } cases[] = {
        {"text", QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87")},
        {"at", QString("@Variant(not really)")},
        {"bytes", QByteArray("a\0b\xFF", 4)},
        {"double", 2.5},
        {"negative", -5},
        {"size", QSize(1280, 730)},
        {"when", when},
        {"map", map},
        {"emptyItemList", QStringList{"a", ""}},
        {"mixedList", QVariantList{1, "x"}},
        {"empty", QString("")},
    };
    {
        QSettings settings;
        for (const auto& c : cases)
            settings.setValue(c.key, c.value);
    }
    // Forces cached settings in this process to read the store again, so the values below come
    // from the file and not from memory.
    commitElsewhere();
    QSettings settings;
    for (const auto& c : cases) {
        const QVariant read = settings.value(c.key);
        // A double is stored as text, so only its numeric value is compared.
        if (c.value.userType() == QMetaType::Double) {
            EXPECT_EQ(read.toDouble(), 2.5);  // stored as text, like bools
        } else if (c.value.userType() == QMetaType::QVariantList) {
            EXPECT_EQ(read.toList().size(), 2) << c.key;
            EXPECT_EQ(read.toList().value(0).toInt(), 1) << c.key;
        } else {
            EXPECT_EQ(read, c.value) << c.key << " read back as " << read.typeName();
        }
    }
    // A string that begins with @ is stored with that @ doubled, so reading it back gives the
    // plain text and not a decoded variant.
    EXPECT_EQ(store.readString(HKCU, kGameKey, "at"), "@@Variant(not really)");
    // Raw bytes must be stored as a Binary value, not as a string.
    EXPECT_EQ(store.readValue(HKCU, kGameKey, "bytes")->type, RegistryType::Binary);
}

TEST_F(RegistrySettings, AnotherProcessSeesWhatThisOneWroteAndTheOtherWayRound) {
    {
        QSettings settings;
        settings.setValue("gameVersion", "1.2.1");
    }
    // The probe reads gameVersion as another process would, after this process's QSettings was
    // destroyed and had written it.
    EXPECT_EQ(runProbe({"read", "VyGame", kGame, "gameVersion"}), "1.2.1");

    int exitCode = -1;
    runProbe({"write", "VyGame", kGame, "GameSettings/resolution", "1366*768"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // The probe's write must reach the store file before this process reads it through QSettings.
    EXPECT_EQ(store.readString(HKCU, kGameKey + "\\GameSettings", "resolution"), "1366*768");
    // This process had the key cached; the other process's commit makes it read again.
    QSettings settings;
    EXPECT_EQ(settings.value("GameSettings/resolution").toString(), "1366*768");
    EXPECT_EQ(settings.value("gameVersion").toString(), "1.2.1");

    // A store write without QSettings (the plug-in's way) reaches a fresh process too.
    store.setString(HKCU, "Software\\VyGame\\Other Game", "DeviceId", "from-store");
    EXPECT_EQ(runProbe({"read", "VyGame", "Other Game", "DeviceId"}), "from-store");
}

TEST_F(RegistrySettings, StoreChangesReachLiveSettingsAndConcurrentValuesSurviveWrites) {
    QSettings settings;
    settings.setValue("mine", "1");
    settings.sync();
    // Written straight to the store while a live QSettings object holds the key; the sync below
    // must pick it up.
    store.setString(HKCU, kGameKey, "theirs", "2");
    settings.sync();
    EXPECT_EQ(settings.value("theirs").toString(), "2");

    // Removing one value and adding another must rewrite only those two, leaving "theirs", which
    // this object never wrote, in the store.
    settings.remove("mine");
    settings.setValue("again", "3");
    settings.sync();
    EXPECT_EQ(store.readString(HKCU, kGameKey, "mine"), std::nullopt);
    EXPECT_EQ(store.readString(HKCU, kGameKey, "theirs"), "2");
    EXPECT_EQ(store.readString(HKCU, kGameKey, "again"), "3");
    EXPECT_EQ(settings.status(), QSettings::NoError);
}

TEST_F(RegistrySettings, DeletingTheKeyRemovesTheSettingsAndGroupsAreSubkeys) {
    {
        QSettings settings;
        settings.setValue("GameSettings/resolution", "1600*900");
        settings.setValue("GameSettings/Deep/x", 1);
        settings.setValue("top", 1);
    }
    // Values stay in the key, and Deep lies below GameSettings, so GameSettings is the only direct
    // subkey.
    EXPECT_EQ(store.subkeyNames(HKCU, kGameKey), std::vector<std::string>{"GameSettings"});
    {
        QSettings settings;
        // Removing a group deletes the whole subkey, including Deep, while the top-level value
        // "top" survives.
        settings.remove("GameSettings");
    }
    EXPECT_FALSE(store.keyExists(HKCU, kGameKey + "\\GameSettings"));
    EXPECT_EQ(store.readDword(HKCU, kGameKey, "top"), 1u);

    // A third spelling of the key path, which still names the same key.
    ASSERT_EQ(store.deleteKeyTree(HKCU, "software\\VYGAME\\" + kGame.toStdString()), RegistryStatus::Ok);
    QSettings settings;
    EXPECT_TRUE(settings.allKeys().isEmpty()) << settings.allKeys().join(",").toStdString();
}

TEST_F(RegistrySettings, QmlSettingsUseTheDefaultFormat) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // An inline component with a category, whose properties map to values in the GameSettings
    // subkey.
    component.setData(R"(
    import QtQuick 2.15
    import Qt.labs.settings 1.1
    Settings {
      category: "GameSettings"
      property string resolution: "nonsupport"
      property bool fullscreen: true
    })",
                      QUrl("qrc:/inline.qml"));
    {
        std::unique_ptr<QObject> settings(component.create());
        ASSERT_TRUE(settings) << component.errorString().toStdString();
        EXPECT_EQ(settings->property("resolution").toString(), "nonsupport");
        settings->setProperty("resolution", "1280 * 720");
        settings->setProperty("fullscreen", false);
    }  // Settings writes on destruction at the latest
    EXPECT_EQ(store.readString(HKCU, kGameKey + "\\GameSettings", "resolution"), "1280 * 720");

    // A second instance from the same component must load the stored values instead of its
    // declared defaults.
    std::unique_ptr<QObject> again(component.create());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->property("resolution").toString(), "1280 * 720");
    EXPECT_EQ(again->property("fullscreen").toBool(), false);
}

// A damaged store file keeps no program from its settings: the first sync sets it aside and
// what QSettings and the QML Settings type write lands in a new store.
TEST_F(RegistrySettings, DamagedStoreFileIsSetAsideBySettingsWrites) {
    const std::string damaged = "{\"format\": \"zu-registry\", \"key\": [";
    // Bytes that are not valid JSON; loading this hive yields no hive, and the store treats the
    // file as damaged.
    std::ofstream(store.hiveFile(HKCU), std::ios::trunc) << damaged;
    commitElsewhere();  // a read fails: the store stays damaged
    {
        QSettings settings;
        settings.setValue("version", "1.2.3");
        settings.sync();
        EXPECT_EQ(settings.status(), QSettings::NoError);
    }
    EXPECT_EQ(store.readString(HKCU, kGameKey, "version"), "1.2.3");
    std::ifstream aside(store.hiveFile(HKCU).string() + ".damaged");
    // The set-aside file keeps the damaged bytes unchanged.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), damaged);

    // "[]" is valid JSON, but an array has no "format" field, so the hive counts as damaged again;
    // ".damaged" already exists, so this set-aside goes to ".damaged-2".
    std::ofstream(store.hiveFile(HKCU), std::ios::trunc) << "[]";
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
    import QtQuick 2.15
    import Qt.labs.settings 1.1
    Settings { category: "Launcher"; property string gameVersion: "" })",
                      QUrl("qrc:/damaged.qml"));
    {
        std::unique_ptr<QObject> settings(component.create());
        ASSERT_TRUE(settings) << component.errorString().toStdString();
        settings->setProperty("gameVersion", "2.0");
    }
    EXPECT_EQ(store.readString(HKCU, kGameKey + "\\Launcher", "gameVersion"), "2.0");
}

// The first commit after a set-aside moves the change stamp past the last commit before the
// damage, so settings cached at that commit read the new value. The store had one commit: a
// counter that started again from nothing would give the stamp the same time once more.
TEST_F(RegistrySettings, CachedSettingsSeeTheFirstCommitAfterASetAside) {
    std::uint64_t generation = 0;
    // On an empty store the first commit takes the hive from generation 0 to 1, which gives the
    // stamp the time 1000000000 s plus 1 ms.
    ASSERT_EQ(store.apply(HKCU,
                          {{RegistryEdit::Kind::SetValue,
                            kGameKey,
                            {"version", RegistryType::String, registryStringData("1")}}},
                          &generation),
              RegistryStatus::Ok);
    ASSERT_EQ(generation, 1u);
    QSettings cached;
    EXPECT_EQ(cached.value("version").toString(), "1");

    std::ofstream(store.hiveFile(HKCU), std::ios::trunc) << "{ damaged";
    // The write sets the hive aside and starts a new hive at the stamp's generation, 1, so this
    // commit reaches generation 2 and the stamp moves to plus 2 ms.
    ASSERT_EQ(store.setString(HKCU, kGameKey, "version", "2"), RegistryStatus::Ok);
    // "{ damaged" is nine bytes, so the set-aside file holds exactly what was written above.
    ASSERT_EQ(std::filesystem::file_size(store.hiveFile(HKCU).string() + ".damaged"), 9u);
    cached.sync();
    EXPECT_EQ(cached.value("version").toString(), "2");
}

// A link planted at the store's change stamp: settings writes land in the store and never reach
// the file the link names.
TEST_F(RegistrySettings, SettingsWritesNeverReachWhatALinkAtTheStampNames) {
    QSettings settings;
    settings.setValue("version", "1");
    settings.sync();
    const auto outside = std::filesystem::path(zu::testing::sandboxDir()) / "outside";
    std::ofstream(outside) << "keep";
    // Replaces the regular stamp with a link to a file outside the store.
    std::filesystem::remove(store.changeStampFile(HKCU));
    std::filesystem::create_symlink(outside, store.changeStampFile(HKCU));

    settings.setValue("version", "2");
    // This commit must remove the link and create a regular stamp, leaving the link's target
    // unwritten.
    settings.sync();
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_EQ(store.readString(HKCU, kGameKey, "version"), "2");
    EXPECT_EQ(QSettings().value("version").toString(), "2");
    EXPECT_EQ(std::filesystem::symlink_status(store.changeStampFile(HKCU)).type(),
              std::filesystem::file_type::regular);
}

// A FIFO at the change stamp, which the settings library opens itself to read: a program that
// starts repairs the stamp before anything reads it, so neither its default settings nor a key
// it opens wait on the FIFO, also when the hive is damaged (it reads as empty then).
TEST_F(RegistrySettings, AFifoAtTheStampHoldsNoProgramThatStarts) {
    const struct {
        const char* what;
        QStringList args;
        bool damagedHive;
    } cases[] = {
        {"default settings", {"read", "VyGame", kGame, "gameVersion"}, false},
        {"a key opened by its path",
         {"read-key", "HKEY_CURRENT_USER\\" + QString::fromStdString(kGameKey), "gameVersion"},
         false},
        {"default settings, damaged hive", {"read", "VyGame", kGame, "gameVersion"}, true},
        {"a key opened by its path, damaged hive",
         {"read-key", "HKEY_CURRENT_USER\\" + QString::fromStdString(kGameKey), "gameVersion"},
         true},
    };
    for (const auto& c : cases) {
        const auto stamp = store.changeStampFile(HKCU);
        // Each case starts without an earlier case's set-aside file beside the hive.
        std::filesystem::remove(store.hiveFile(HKCU).string() + ".damaged");
        if (c.damagedHive)
            std::ofstream(store.hiveFile(HKCU), std::ios::trunc) << "{ damaged";
        else
            store.setString(HKCU, kGameKey, "gameVersion", "1.2.1");
        std::filesystem::remove(stamp);
        // With only a FIFO at the stamp's name, a reader that opens it blocking waits until some
        // writer opens it.
        ASSERT_EQ(::mkfifo(stamp.c_str(), 0600), 0) << c.what;
        QProcess probe;
        probe.start(QStringLiteral(ZU_BIN_DIR "/registry_settings_probe"), c.args);
        const bool ended = probe.waitForFinished(std::chrono::milliseconds(zu::testing::kLongWait).count());
        if (!ended) {
            // Let a reader that waits on the FIFO go before the probe is ended.
            const int writer = ::open(stamp.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_TRUE(ended) << c.what << ": the program waits on the FIFO";
        EXPECT_EQ(probe.exitCode(), 0) << c.what;
        // A damaged hive reads as empty, so the probe prints nothing.
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()), c.damagedHive ? "" : "1.2.1") << c.what;
        // Starting the probe must have replaced the FIFO with a regular stamp.
        EXPECT_EQ(std::filesystem::symlink_status(stamp).type(), std::filesystem::file_type::regular)
            << c.what;
    }
}

TEST_F(RegistrySettings, NativePathFormReachesAnyKey) {
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MistharborTales";
    store.setString(HKCU, uninstall, "DisplayIcon", "D:\\Games\\X\\Launcher\\Launcher.exe");
    store.setString(HKCU, uninstall + "\\Sub", "v", "1");

    // The full path beginning with a hive name reaches a key that no organization or application
    // name maps to.
    auto entry = openRegistrySettings(
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        "MistharborTales");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value("DisplayIcon").toString(), "D:\\Games\\X\\Launcher\\Launcher.exe");
    // Clearing removes the values and also the subkey Sub, as the two checks after the sync show.
    entry->clear();
    entry->sync();
    EXPECT_EQ(store.values(HKCU, uninstall)->size(), 0u);
    EXPECT_FALSE(store.keyExists(HKCU, uninstall + "\\Sub"));

    // Forward slashes are accepted as separators, and the local-machine hive can be reached too.
    auto machine = openRegistrySettings("HKEY_LOCAL_MACHINE/Software/Co/Product");
    ASSERT_TRUE(machine);
    machine->setValue("x", "y");
    machine->sync();
    EXPECT_EQ(store.readString(RegistryHive::LocalMachine, "Software\\Co\\Product", "x"), "y");

    // No hive prefix, an unsupported hive, a hive with no key, and a path that tries to climb out
    // with ".." must each be refused.
    for (const char* bad : {"Software\\X", "HKEY_CLASSES_ROOT\\X", "HKEY_CURRENT_USER",
                            "HKEY_CURRENT_USER\\Software\\..\\..\\escape"})
        EXPECT_EQ(openRegistrySettings(bad), nullptr) << bad;
}

TEST_F(RegistrySettings, WithoutAnOrganisationNothingIsStored) {
    {
        // An empty organization name leaves the settings with no key to map to, so the write must
        // report an error.
        QSettings settings(QSettings::UserScope, "", "Launcher");
        settings.setValue("DeviceId", "abc");
        settings.sync();
        EXPECT_NE(settings.status(), QSettings::NoError);
    }
    EXPECT_FALSE(store.keyExists(HKCU, "Software\\Unknown Organization"));
}

// The device id is cached from the GUI thread and from the analytics worker, each with its own
// settings object.
TEST_F(RegistrySettings, SettingsObjectsOnSeveralThreadsAllLand) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // Three threads each create and destroy 20 settings objects, each writing one value under
        // its own group t0, t1 or t2.
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                QSettings settings;
                settings.setValue(QString("t%1/v%2").arg(t).arg(i), i);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Every one of the 60 writes must survive, so each group holds 20 values.
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(store.values(HKCU, kGameKey + "\\t" + std::to_string(t))->size(), 20u) << t;
}
