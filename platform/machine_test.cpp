/*
 * Checks the machine-inventory queries against a fake Linux tree that the fixture writes under a
 * sandbox folder. The queries covered are disks, processor, memory, OS caption, graphics adapter
 * and network adapters, and each test expects them to see only the files it wrote there.
 * Architecture codes and the configured Windows version are checked without the fixture, and one
 * test reads the real machine's trees.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/system_roots.h"
#include "platform/testing/fake_machine.h"
#include "zu/testing/sandbox.h"

namespace zu::platform {
namespace {

namespace fs = std::filesystem;

// A fake machine: sysfs, procfs, the udev database and /etc under one folder.
class FakeMachine : public ::testing::Test {
protected:
    // Thin forwards to the helper, so each test builds its tree with short calls.
    void write(const fs::path& relative, const std::string& content) { machine.write(relative, content); }
    void folder(const fs::path& relative) { machine.folder(relative); }
    void addDisk(const std::string& name, const std::string& numbers, bool physical = true) {
        machine.addDisk(name, numbers, physical);
    }
    void addInterface(const std::string& name, int index, int type, const std::string& address) {
        machine.addInterface(name, index, type, address);
    }

    // root is initialised from machine, so it must stay declared after it.
    testing::FakeMachine machine{fs::path(zu::testing::sandboxDir()) / "machine"};
    const fs::path root = machine.root();
};

TEST_F(FakeMachine, DiskSerialFromSysfsFromUdevOrNone) {
    addDisk("sda", "8:0");
    write("sys/block/sda/device/serial", "  WD-WCC4E1234567  \n");  // blanks are the device's own
    addDisk("sdb", "8:16");
    // The udev record is named after the disk's numbers; ID_SERIAL_SHORT wins over ID_SERIAL here.
    write("run/udev/data/b8:16",
          "S:disk/by-id/ata-X\nE:ID_SERIAL=Samsung_SSD_860_S3Z9\nE:ID_SERIAL_SHORT=S3Z9NB0K\n");
    addDisk("sdc", "8:32");  // no serial anywhere
    addDisk("nvme0n1", "259:0");
    write("sys/block/nvme0n1/device/serial", "\n");  // reported, but empty
    addDisk("loop0", "7:0", false);
    addDisk("zram0", "252:0", false);
    addDisk("sr0", "11:0");

    const auto drives = diskDrives();
    // Seven disks were added but only four count: loop0 and zram0 are not physical, and sr0 is
    // dropped as well.
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(drives[0].device, "sda");
    // A serial from sysfs is kept byte for byte, surrounding blanks included.
    EXPECT_EQ(drives[0].serialNumber, std::optional<std::string>("  WD-WCC4E1234567  "));
    EXPECT_EQ(drives[1].device, "sdb");
    EXPECT_EQ(drives[1].serialNumber, std::optional<std::string>("S3Z9NB0K"));
    EXPECT_EQ(drives[2].device, "sdc");
    EXPECT_FALSE(drives[2].serialNumber);
    EXPECT_EQ(drives[3].device, "nvme0n1");
    // An empty serial file gives an empty string, unlike sdc, which has no serial and gives none.
    EXPECT_EQ(drives[3].serialNumber, std::optional<std::string>(""));
}

// Windows numbers the system disk first and removable disks last; device numbers alone would
// let a USB stick present at the first start become the device id for good.
TEST_F(FakeMachine, DisksInWindowsOrderSystemDiskFirstRemovableLast) {
    struct Case {
        const char* name;
        std::string mountinfo;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"root on a partition of the disk with the higher number",
         "22 1 0:20 / /proc rw - proc proc rw\n26 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n",
         {"nvme0n1", "sdc", "sda", "sdb"}},
        {"root on device mapper over an NVMe partition",
         "26 1 253:0 / / rw - ext4 /dev/mapper/vg-root rw\n",
         {"nvme0n1", "sdc", "sda", "sdb"}},
        {"root on btrfs, known by its source only",
         "26 1 0:31 / / rw - btrfs /dev/nvme0n1p2 rw\n",
         {"nvme0n1", "sdc", "sda", "sdb"}},
        {"no mount table", "", {"sdc", "nvme0n1", "sda", "sdb"}},
    };
    addDisk("sda", "8:0");  // USB stick: marked removable
    write("sys/block/sda/removable", "1\n");
    addDisk("sdb", "8:16");  // USB hard disk: fixed, but on the USB bus
    // sdb's device link is replaced by one into a path under usb2, so sdb counts as on the USB bus
    // though it is not marked removable.
    fs::create_directories(root / "sys/devices/pci0000:00/usb2/2-1/host6/target6:0:0/6:0:0:0");
    fs::remove_all(root / "sys/block/sdb/device");
    fs::create_directory_symlink(root / "sys/devices/pci0000:00/usb2/2-1/host6/target6:0:0/6:0:0:0",
                                 root / "sys/block/sdb/device");
    addDisk("sdc", "8:32");
    write("sys/block/sdc/removable", "0\n");
    write("sys/block/sdc/sdc2/partition", "2\n");
    write("sys/block/sdc/sdc2/dev", "8:34\n");
    addDisk("nvme0n1", "259:0");
    write("sys/block/nvme0n1/nvme0n1p2/partition", "2\n");
    write("sys/block/nvme0n1/nvme0n1p2/dev", "259:2\n");
    // dm-0 has nvme0n1p2 as its slave, so a root on 253:0 resolves to nvme0n1.
    addDisk("dm-0", "253:0", false);
    folder("sys/block/dm-0/slaves/nvme0n1p2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is removed in every round so that a case never sees the previous one's; the
        // last case leaves no file at all.
        fs::remove(root / "proc/self/mountinfo");
        if (!c.mountinfo.empty())
            write("proc/self/mountinfo", c.mountinfo);
        std::vector<std::string> order;
        for (const auto& drive : diskDrives())
            order.push_back(drive.device);
        // Without a mount table the fixed disks keep device-number order (sdc 8:32 < nvme 259:0).
        EXPECT_EQ(order, c.order);
    }
}

// The fake /proc and /etc files exercise parsing of processor, memory and OS details.
TEST_F(FakeMachine, ProcessorMemoryAndOperatingSystem) {
    write("proc/cpuinfo",
          "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz "
          "\n\n"
          "processor\t: 1\nmodel name\t: second\n");
    write("proc/meminfo", "MemTotal:       16314384 kB\nMemFree:         1000 kB\n");
    write("etc/os-release",
          "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");

    // The model name comes from the first processor block, with its trailing blank cut; the second
    // block's "second" is ignored.
    EXPECT_EQ(processorName(), std::optional<std::string>("Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz"));
    // MemTotal is in kB: 16314384 × 1024 = 16705929216 bytes; MemFree plays no part.
    EXPECT_EQ(totalMemoryBytes(), std::optional<uint64_t>(16314384ull * 1024));
    // PRETTY_NAME is preferred over NAME, with its double quotes removed.
    EXPECT_EQ(operatingSystemCaption(), std::optional<std::string>("Debian GNU/Linux 12 (bookworm)"));

    write("etc/os-release", "NAME='Alpine Linux'\n");
    // Without PRETTY_NAME the caption falls back to NAME, and single quotes are removed too.
    EXPECT_EQ(operatingSystemCaption(), std::optional<std::string>("Alpine Linux"));
}

TEST_F(FakeMachine, EmptyTreeGivesNothing) {
    EXPECT_TRUE(diskDrives().empty());
    EXPECT_FALSE(processorName());
    EXPECT_FALSE(totalMemoryBytes());
    EXPECT_FALSE(operatingSystemCaption());
    EXPECT_FALSE(graphicsAdapterName());
    EXPECT_TRUE(networkAdapters().empty());
}

// The fake pci.ids file and DRM entries exercise graphics-adapter naming from vendor and device
// IDs.
TEST_F(FakeMachine, GraphicsAdapterNamedFromPciIdsElseByIds) {
    write("hwdata/pci.ids",
          "# comment\n10de  NVIDIA Corporation\n\t1b80  GP104 [GeForce GTX 1080]\n\t\t1043 8591  sub\n"
          "1234  Other Vendor\n\t1b80  Wrong Device\n");
    // A connector entry and a render node sit beside card1; only card1 holds the vendor and device
    // files the name comes from.
    folder("sys/class/drm/card0-HDMI-A-1");
    folder("sys/class/drm/renderD128");
    write("sys/class/drm/card1/device/vendor", "0x10de\n");
    write("sys/class/drm/card1/device/device", "0x1b80\n");
    // Device 1b80 also appears under vendor 1234 as "Wrong Device", so the lookup must search only
    // under the matching vendor 10de.
    EXPECT_EQ(graphicsAdapterName(),
              std::optional<std::string>("NVIDIA Corporation GP104 [GeForce GTX 1080]"));

    write("sys/class/drm/card1/device/device", "0x9999\n");  // unknown device of a known vendor
    // An unknown device gives "PCI vendor:device" without the 0x prefixes, not the vendor name
    // alone.
    EXPECT_EQ(graphicsAdapterName(), std::optional<std::string>("PCI 10de:9999"));
}

TEST_F(FakeMachine, GraphicsAdapterFromPciBusWithoutDisplayDriver) {
    // With no DRM cards the PCI bus is used: class 0x0604 (a bridge) is passed over and class
    // 0x0300 (display) chosen.
    write("sys/bus/pci/devices/0000:00:01.0/class", "0x060400\n");
    write("sys/bus/pci/devices/0000:00:01.0/vendor", "0x8086\n");
    write("sys/bus/pci/devices/0000:00:01.0/device", "0x1901\n");
    write("sys/bus/pci/devices/0000:01:00.0/class", "0x030000\n");
    write("sys/bus/pci/devices/0000:01:00.0/vendor", "0x1002\n");
    write("sys/bus/pci/devices/0000:01:00.0/device", "0x67DF\n");
    // The hex is lowercased: 0x67DF becomes 67df.
    EXPECT_EQ(graphicsAdapterName(), std::optional<std::string>("PCI 1002:67df"));
}

TEST_F(FakeMachine, NetworkAdaptersInIndexOrderWithTypes) {
    addInterface("wlan0", 3, 1, "a4:c3:f0:12:34:56");
    folder("sys/class/net/wlan0/phy80211");
    addInterface("wlp2s0", 12, 1, "a4:c3:f0:00:00:01");
    folder("sys/class/net/wlp2s0/wireless");
    addInterface("eth1", 10, 1, "00:1A:2B:3C:4D:5F");
    // Type numbers are the Linux ARPHRD values: 1 Ethernet, 772 loopback, 65534 none.
    addInterface("lo", 1, 772, "00:00:00:00:00:00");
    addInterface("eth0", 2, 1, "00:1a:2b:3c:4d:5e");
    addInterface("tun0", 4, 65534, "");
    // bonding_masters is a plain file in the class folder, not an interface, and must not be
    // listed.
    write("sys/class/net/bonding_masters", "\n");

    const auto adapters = networkAdapters();
    struct Expected {
        const char* name;
        int index;
        AdapterType type;
        const char* mac;
    };
    // Sorted by interface index, not by name or by the order added; type 1 reads as Wireless when
    // a phy80211 or wireless folder exists.
    const std::vector<Expected> expected = {
        {"lo", 1, AdapterType::Loopback, "00:00:00:00:00:00"},
        {"eth0", 2, AdapterType::Ethernet, "00:1A:2B:3C:4D:5E"},
        {"wlan0", 3, AdapterType::Wireless, "A4:C3:F0:12:34:56"},
        {"tun0", 4, AdapterType::Other, ""},
        {"eth1", 10, AdapterType::Ethernet, "00:1A:2B:3C:4D:5F"},
        {"wlp2s0", 12, AdapterType::Wireless, "A4:C3:F0:00:00:01"},
    };
    ASSERT_EQ(adapters.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(adapters[i].name, expected[i].name) << i;
        EXPECT_EQ(adapters[i].index, expected[i].index) << i;
        EXPECT_EQ(adapters[i].type, expected[i].type) << i;
        // formatMacAddress takes the separator and whether to use upper case; tun0 has no address
        // and formats as "".
        EXPECT_EQ(formatMacAddress(adapters[i].macAddress, ":", true), expected[i].mac) << i;
    }
    EXPECT_EQ(formatMacAddress(adapters[1].macAddress, "", false), "001a2b3c4d5e");
}

TEST(RealMachine, ReadsThisMachinesTrees) {
    // value_or(0) turns a missing reading into a failure rather than an exception.
    EXPECT_GT(totalMemoryBytes().value_or(0), 0u);
    const auto adapters = networkAdapters();
    EXPECT_TRUE(std::any_of(adapters.begin(), adapters.end(),
                            [](const NetworkAdapter& a) { return a.type == AdapterType::Loopback; }));
    for (const auto& drive : diskDrives())
        EXPECT_FALSE(drive.device.empty());
}

TEST(MachineArchitecture, WindowsCodesOfKernelMachineNames) {
    struct Case {
        const char* machine;
        int code;
    };
    // The codes are Windows PROCESSOR_ARCHITECTURE values: 9 AMD64, 0 x86, 12 ARM64, 5 ARM, 6
    // IA64, 0xFFFF unknown, used for riscv64 and the empty name.
    for (const Case& c : {Case{"x86_64", 9}, Case{"i686", 0}, Case{"i386", 0}, Case{"aarch64", 12},
                          Case{"armv7l", 5}, Case{"ia64", 6}, Case{"riscv64", 0xFFFF}, Case{"", 0xFFFF}})
        EXPECT_EQ(architectureCodeFor(c.machine), c.code) << c.machine;
    EXPECT_NE(processorArchitecture(), kArchitectureUnknown);
}

TEST(MachineWindowsVersion, ConfiguredNeverTheKernels) {
    ::unsetenv("ZU_WINDOWS_VERSION");
    // With ZU_WINDOWS_VERSION unset the version is a fixed 10.0.19045, whatever kernel runs.
    EXPECT_EQ(windowsVersionText(windowsVersion()), "10.0.19045");
    struct Case {
        const char* configured;
        const char* expected;
    };
    for (const Case& c :
         {Case{"6.1.7601", "6.1.7601"}, Case{"10.0.22631", "10.0.22631"}, Case{"10.0", "10.0.19045"},
          Case{"abc", "10.0.19045"}, Case{"10.0.1x", "10.0.19045"}, Case{"-1.0.0", "10.0.19045"},
          Case{"", "10.0.19045"}}) {
        ::setenv("ZU_WINDOWS_VERSION", c.configured, 1);
        // Only a full three-part numeric version is taken; two parts, letters, a sign or an empty
        // value fall back to 10.0.19045.
        EXPECT_EQ(windowsVersionText(windowsVersion()), c.expected) << c.configured;
    }
    ::unsetenv("ZU_WINDOWS_VERSION");
}

}  // namespace
}  // namespace zu::platform
