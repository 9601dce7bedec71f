/*
 * Exercises DeviceUtil against a fake machine tree and the launcher's settings store, both of
 * which the fixture clears before each test so no cached id leaks between cases. The table test
 * builds each machine fresh and checks which source supplied the id and which settings keys were
 * written. Further tests check that a cached id wins over hardware changes, that the stored UUID
 * outlives a cleared DeviceId, and that threads racing on an empty machine agree on one id.
 */
#include "launcher/foundation/device_util.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/qt/registry_settings.h"
#include "platform/testing/fake_machine.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

namespace fs = std::filesystem;

// Linux ARP hardware types for the fake interfaces: Ethernet, loopback and none.
constexpr int kArpEther = 1;
constexpr int kArpLoopback = 772;
constexpr int kArpNone = 65534;

// A machine made of files: disks under sys/block (serials in sysfs), adapters under
// sys/class/net. Each case gets a fresh tree and empty settings.
class DeviceIdentity : public ::testing::Test {
protected:
    // Runs once per suite. The settings store and the organisation and application names are set
    // before any QSettings is built, so every default QSettings here and in DeviceUtil reaches the
    // same store.
    static void SetUpTestSuite() {
        zu::testing::ensureCoreApplication("foundation_device_test");
        platform::installRegistrySettings();  // the launcher's own settings store
        QCoreApplication::setOrganizationName("VyGame");
        QCoreApplication::setApplicationName(QString::fromUtf8("雾港传说"));
    }
    void SetUp() override { useFreshMachine(); }

    // Both are cleared, since a DeviceId left in settings would be returned without the machine
    // being looked at.
    void useFreshMachine() {
        machine.clear();
        QSettings().clear();
    }

public:  // the case table builds machines through a reference to the fixture
    // `serial` null: the disk reports none.
    void addDisk(const std::string& name, const std::string& numbers, const char* serial) {
        if (serial)
            machine.addDiskWithSerial(name, numbers, serial);
        else
            machine.addDisk(name, numbers);
    }
    void addAdapter(const std::string& name, int index, int arpType, const std::string& address,
                    bool wireless = false) {
        machine.addInterface(name, index, arpType, address, wireless);
    }

    static bool isBracelessUuid(const QString& text) {
        static const QRegularExpression form(
            "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
        return form.match(text).hasMatch();
    }

    platform::testing::FakeMachine machine{fs::path(zu::testing::sandboxDir()) / "machine"};
};

TEST_F(DeviceIdentity, SourceOrderOnAFakeMachine) {
    struct Case {
        const char* name;
        std::function<void(DeviceIdentity&)> build;
        const char* expected;  // null: a new UUID
    };
    // The expected ids follow the source order. The first is the trimmed serial of the first disk
    // that reports one. Failing that, it is the last Ethernet or Wi-Fi address with the colons
    // removed and the letters upper-cased, so 00:1a:2b:3c:4d:5e gives 001A2B3C4D5E.
    const std::vector<Case> cases = {
        {"serial trimmed", [](DeviceIdentity& m) { m.addDisk("sda", "8:0", "  WD-WCC4E1234567 \t"); },
         "WD-WCC4E1234567"},
        {"first disk with a serial wins",
         [](DeviceIdentity& m) {
             m.addDisk("sdb", "8:16", "SECOND");
             m.addDisk("sda", "8:0", nullptr);  // first in device order, but reports nothing
             m.addDisk("sdc", "8:32", "THIRD");
         },
         "SECOND"},
        {"serial wins over adapters",
         [](DeviceIdentity& m) {
             m.addDisk("sda", "8:0", "S3Z9NB0K");
             m.addAdapter("eth0", 2, kArpEther, "00:1a:2b:3c:4d:5e");
         },
         "S3Z9NB0K"},
        {"blank serial falls through to the adapter",
         [](DeviceIdentity& m) {
             // A serial of only blanks still counts as the first one reported and trims to empty,
             // so sdb is never reached and the adapter decides.
             m.addDisk("sda", "8:0", "   ");
             m.addDisk("sdb", "8:16", "NOT-REACHED");
             m.addAdapter("eth0", 2, kArpEther, "00:1a:2b:3c:4d:5e");
         },
         "001A2B3C4D5E"},
        {"second Ethernet adapter wins",
         [](DeviceIdentity& m) {
             m.addAdapter("eth0", 2, kArpEther, "00:1a:2b:3c:4d:5e");
             m.addAdapter("eth1", 3, kArpEther, "00:1a:2b:3c:4d:5f");
         },
         "001A2B3C4D5F"},
        {"Wi-Fi after them takes precedence; loopback and others ignored",
         [](DeviceIdentity& m) {
             m.addAdapter("lo", 1, kArpLoopback, "00:00:00:00:00:00");
             m.addAdapter("eth0", 2, kArpEther, "00:1a:2b:3c:4d:5e");
             m.addAdapter("eth1", 3, kArpEther, "00:1a:2b:3c:4d:5f");
             // The wireless flag makes wlan0 Wi-Fi although its ARP type is Ethernet, and as the
             // last wanted adapter it wins.
             m.addAdapter("wlan0", 4, kArpEther, "a4:c3:f0:12:34:56", true);
             m.addAdapter("tun0", 5, kArpNone, "");
         },
         "A4C3F0123456"},
        {"an adapter without an address does not blank the one before it",
         [](DeviceIdentity& m) {
             m.addAdapter("eth0", 2, kArpEther, "00:1a:2b:3c:4d:5e");
             m.addAdapter("eth1", 3, kArpEther, "");
         },
         "001A2B3C4D5E"},
        {"nothing usable: a UUID",
         [](DeviceIdentity& m) { m.addAdapter("lo", 1, kArpLoopback, "00:00:00:00:00:00"); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useFreshMachine();
        c.build(*this);
        const QString id = DeviceUtil::getDeviceId();
        QSettings settings;
        if (c.expected) {
            EXPECT_EQ(id.toStdString(), c.expected);
            EXPECT_FALSE(settings.contains("UniqueUuid"));  // made only on the UUID path
        } else {
            EXPECT_TRUE(isBracelessUuid(id)) << id.toStdString();
            EXPECT_EQ(settings.value("UniqueUuid").toString(), id);
        }
        EXPECT_EQ(settings.value("DeviceId").toString(), id);
    }
}

TEST_F(DeviceIdentity, CachedIdIsKeptWhateverTheMachineDoes) {
    addDisk("sda", "8:0", "FIRST-SERIAL");
    ASSERT_EQ(DeviceUtil::getDeviceId(), "FIRST-SERIAL");
    // Replacing the disk changes what diskSerialNumber reads, but not the cached id.
    fs::remove_all(machine.root() / "sys/block/sda");
    addDisk("sdb", "8:16", "NEW-DISK");
    EXPECT_EQ(DeviceUtil::getDeviceId(), "FIRST-SERIAL");
    EXPECT_EQ(DeviceUtil::diskSerialNumber(), "NEW-DISK");

    // Whatever is stored under DeviceId is returned as it is.
    QSettings().setValue("DeviceId", "set-elsewhere");
    EXPECT_EQ(DeviceUtil::getDeviceId(), "set-elsewhere");
}

TEST_F(DeviceIdentity, StoredUuidOutlivesAClearedDeviceId) {
    const QString first = DeviceUtil::getDeviceId();
    ASSERT_TRUE(isBracelessUuid(first));
    // With no disk or adapter the id is recomputed through the UUID path, which reuses the stored
    // UniqueUuid.
    QSettings().remove("DeviceId");
    EXPECT_EQ(DeviceUtil::getDeviceId(), first);
    EXPECT_EQ(DeviceUtil::uniqueUuid(), first);
}

TEST_F(DeviceIdentity, NoDiskGivesAnEmptySerial) {
    EXPECT_EQ(DeviceUtil::diskSerialNumber(), "");
}

TEST_F(DeviceIdentity, ConcurrentFirstCallsAgreeOnOneId) {
    // Nothing on the machine: every caller would make its own UUID without the shared lock.
    for (int round = 0; round < 5; ++round) {
        // Each round uses eight threads on an emptied machine, and all of them must return the one
        // UUID that ends up stored.
        useFreshMachine();
        std::vector<QString> ids(8);
        std::vector<std::thread> threads;
        for (auto& id : ids)
            threads.emplace_back([&id] { id = DeviceUtil::getDeviceId(); });
        for (auto& thread : threads)
            thread.join();
        for (const auto& id : ids)
            EXPECT_EQ(id, ids.front()) << "round " << round;
        EXPECT_EQ(DeviceUtil::uniqueUuid(), ids.front());
    }
}

}  // namespace
}  // namespace zu
