#include "launcher/foundation/device_util.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/qt/registry_settings.h"
#include "platform/system_roots.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

namespace fs = std::filesystem;

constexpr int kArpEther = 1;
constexpr int kArpLoopback = 772;
constexpr int kArpNone = 65534;

// A machine made of files: disks under sys/block (serials in sysfs), adapters under
// sys/class/net. Each case gets a fresh tree and empty settings.
class DeviceIdentity : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        zu::testing::ensureCoreApplication("foundation_device_test");
        platform::installRegistrySettings();  // the launcher's own settings store
        QCoreApplication::setOrganizationName("VyGame");
        QCoreApplication::setApplicationName(QString::fromUtf8("雾港传说"));
    }
    void SetUp() override { useFreshMachine(); }
    void TearDown() override { platform::setSystemRoots(platform::SystemRoots{}); }

    void useFreshMachine() {
        root = fs::path(testing::sandboxDir()) / ("machine" + std::to_string(++machines));
        fs::create_directories(root / "sys" / "block");
        fs::create_directories(root / "sys" / "class" / "net");
        platform::SystemRoots roots;
        roots.proc = (root / "proc").string();
        roots.sys = (root / "sys").string();
        roots.udev = (root / "run" / "udev").string();
        roots.etc = (root / "etc").string();
        platform::setSystemRoots(roots);
        QSettings().clear();
    }

public:  // the case table builds machines through a reference to the fixture
    void write(const fs::path& relative, const std::string& content) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << content;
    }
    // `serial` null: the disk reports none.
    void addDisk(const std::string& name, const std::string& numbers, const char* serial) {
        write("sys/block/" + name + "/dev", numbers + "\n");
        fs::create_directories(root / "sys/block" / name / "device");
        if (serial)
            write("sys/block/" + name + "/device/serial", std::string(serial) + "\n");
    }
    void addAdapter(const std::string& name, int index, int arpType, const std::string& address,
                    bool wireless = false) {
        write("sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
        write("sys/class/net/" + name + "/type", std::to_string(arpType) + "\n");
        write("sys/class/net/" + name + "/address", address + "\n");
        if (wireless)
            fs::create_directories(root / "sys/class/net" / name / "wireless");
    }

    static bool isBracelessUuid(const QString& text) {
        static const QRegularExpression form(
            "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
        return form.match(text).hasMatch();
    }

    fs::path root;
    int machines = 0;
};

TEST_F(DeviceIdentity, SourceOrderOnAFakeMachine) {
    struct Case {
        const char* name;
        std::function<void(DeviceIdentity&)> build;
        const char* expected;  // null: a new UUID
    };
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
    fs::remove_all(root / "sys/block/sda");
    addDisk("sdb", "8:16", "NEW-DISK");
    EXPECT_EQ(DeviceUtil::getDeviceId(), "FIRST-SERIAL");
    EXPECT_EQ(DeviceUtil::diskSerialNumber(), "NEW-DISK");

    QSettings().setValue("DeviceId", "set-elsewhere");
    EXPECT_EQ(DeviceUtil::getDeviceId(), "set-elsewhere");
}

TEST_F(DeviceIdentity, StoredUuidOutlivesAClearedDeviceId) {
    const QString first = DeviceUtil::getDeviceId();
    ASSERT_TRUE(isBracelessUuid(first));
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
