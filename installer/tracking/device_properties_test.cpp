/*
 * Tests the device getters against a FakeMachine tree in the sandbox and against the registry the
 * platform layer resolves from the environment. The device-id cases rebuild the machine and delete
 * the installer key before each call. They then check the returned id, that it was stored, that
 * the install UUID stayed absent, and that a second call on an emptied machine returns the cached
 * id. Other cases cover an over-long cached value, the install UUID's persistence and every
 * getter's fallback when the tree holds no data.
 */
#include "installer/tracking/device_properties.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "installer/core/util.h"
#include "platform/registry.h"
#include "platform/testing/fake_machine.h"
#include "platform/text.h"
#include "zu/testing/sandbox.h"

namespace zu::device {
namespace {

namespace fs = std::filesystem;
using platform::testing::FakeMachine;

constexpr int kEther = 1;
constexpr int kLoopback = 772;

platform::Registry registry() {
    return platform::Registry::fromEnvironment();
}

std::wstring storedValue(const std::wstring& name) {
    return platform::utf8ToWide(registry()
                                    .readString(platform::RegistryHive::CurrentUser,
                                                platform::wideToUtf8(util::kInstallerRegKey),
                                                platform::wideToUtf8(name))
                                    .value_or("<none>"));
}

// Accepts only lower-case version-4 UUIDs with the 8, 9, a or b variant digit.
bool isUuid(const std::wstring& text) {
    return std::regex_match(
        platform::wideToUtf8(text),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

TEST(DeviceId, SourcesInOrderAndTheCacheWins) {
    FakeMachine machine(fs::path(zu::testing::sandboxDir()) / "machine");
    // Each case names its hardware builder, an optional pre-stored id and the expected id, where
    // null means any fresh UUID.
    struct Case {
        const char* name;
        void (*build)(FakeMachine&);
        const wchar_t* cached;    // stored before the call, or null
        const wchar_t* expected;  // null: a new UUID
    } cases[] = {
        {"cache wins over the hardware", [](FakeMachine& m) { m.addDiskWithSerial("sda", "8:0", "DISK-1"); },
         L"cached-id", L"cached-id"},
        {"disk serial without its blanks",
         [](FakeMachine& m) {
             // The leading space and tab and the trailing space and carriage return must all be
             // trimmed away.
             m.addDiskWithSerial("sda", "8:0", " \tWD-WCC4E1234567 \r");
             m.addInterface("eth0", 2, kEther, "00:1a:2b:3c:4d:5e");
         },
         nullptr, L"WD-WCC4E1234567"},
        {"first disk reports an empty serial: the adapter's address",
         [](FakeMachine& m) {
             // The empty serial on the first disk ends the disk search even though the second disk
             // has one, so the id falls to the adapter; the upper-case address comes back
             // lower-case.
             m.addDiskWithSerial("sda", "8:0", "");
             m.addDiskWithSerial("sdb", "8:16", "LATER-DISK");
             m.addInterface("lo", 1, kLoopback, "00:00:00:00:00:00");
             m.addInterface("eth0", 2, kEther, "00:1A:2B:3C:4D:5E");
         },
         nullptr, L"001a2b3c4d5e"},
        {"wireless listed before wired",
         [](FakeMachine& m) {
             // The trailing true makes wlan0 wireless; listed first, it wins over eth0.
             m.addInterface("wlan0", 2, kEther, "A4:C3:F0:12:34:56", true);
             m.addInterface("eth0", 3, kEther, "00:1a:2b:3c:4d:5e");
         },
         nullptr, L"a4c3f0123456"},
        {"more adapters than a fixed buffer holds: the first wired one still counts",
         [](FakeMachine& m) {
             m.addInterface("lo", 1, kLoopback, "00:00:00:00:00:00");
             // Twenty adapters of another type come before the wired one, so a scan capped at a
             // small fixed count would never reach eth9.
             for (int i = 0; i < 20; ++i)
                 m.addInterface("tun" + std::to_string(i), 2 + i, 65534, "");
             m.addInterface("eth9", 40, kEther, "02:00:00:00:00:09");
         },
         nullptr, L"020000000009"},
        {"neither disk nor adapter: a new UUID",
         [](FakeMachine& m) { m.addInterface("lo", 1, kLoopback, "00:00:00:00:00:00"); }, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.clear();
        c.build(machine);
        // Deleting the key tree removes both stored values, so each case starts uncached.
        registry().deleteKeyTree(platform::RegistryHive::CurrentUser,
                                 platform::wideToUtf8(util::kInstallerRegKey));
        if (c.cached) {
            ASSERT_TRUE(util::WriteInstallerRegValue(kDeviceIdValue, c.cached));
        }

        const std::wstring id = GetDeviceId();
        if (c.expected)
            EXPECT_EQ(id, c.expected);
        else
            EXPECT_TRUE(isUuid(id)) << platform::wideToUtf8(id);
        EXPECT_EQ(storedValue(kDeviceIdValue), id);
        // The fallback UUID is the device id alone, never the install UUID.
        EXPECT_EQ(storedValue(kUniqueUuidValue), L"<none>");

        // With the hardware gone, a fresh computation would give a new UUID, so getting the same
        // id back shows the cache was used.
        machine.clear();  // the hardware changes; the cached id does not
        EXPECT_EQ(GetDeviceId(), id);
    }
}

TEST(DeviceId, UnreadableCacheValueIsComputedAgain) {
    FakeMachine machine(fs::path(zu::testing::sandboxDir()) / "machine");
    machine.addDiskWithSerial("sda", "8:0", "DISK-1");
    // 300 characters are 602 bytes with the NUL: more than the reader's 512-byte buffer.
    ASSERT_TRUE(util::WriteInstallerRegValue(kDeviceIdValue, std::wstring(300, L'x')));
    // The reader returns the over-long value as empty, which GetDeviceId treats as no cache,
    // recomputing from the disk.
    EXPECT_EQ(util::ReadInstallerRegValue(kDeviceIdValue), L"");
    EXPECT_EQ(GetDeviceId(), L"DISK-1");
}

TEST(DeviceProperties, InstallUuidIsMadeOnceAndKept) {
    const std::wstring first = GetUniqueUuid();
    // Only the form and the stability across calls and in the registry are checked, not whether
    // this call made the value.
    EXPECT_TRUE(isUuid(first)) << platform::wideToUtf8(first);
    EXPECT_EQ(GetUniqueUuid(), first);
    EXPECT_EQ(storedValue(kUniqueUuidValue), first);
}

TEST(DeviceProperties, MachineValuesAndTheirFallbacks) {
    FakeMachine machine(fs::path(zu::testing::sandboxDir()) / "machine");
    // GetOsVersion takes the version from this variable, so the expected text follows it.
    setenv("ZU_WINDOWS_VERSION", "10.0.22631", 1);
    EXPECT_EQ(GetOsVersion(), L"10.0.22631");
    EXPECT_EQ(GetDeviceModel(), L"Windows");  // nothing to tell the system's name
    EXPECT_EQ(GetCpuName(), L"");
    EXPECT_EQ(GetGpuName(), L"");
    // Before any file is written, every machine-backed getter gives its empty or zero fallback.
    EXPECT_EQ(GetDiskSerialNum(), L"");
    EXPECT_EQ(GetMacAddress(), L"");
    EXPECT_EQ(GetTotalMemory(), 0u);

    machine.write("etc/os-release", "PRETTY_NAME=\"Microsoft Windows 10 专业版\"\n");
    machine.write("proc/cpuinfo", "model name\t: Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz\n");
    machine.write("proc/meminfo", "MemTotal:       8388096 kB\n");
    EXPECT_EQ(GetDeviceModel(), L"Microsoft Windows 10 专业版");
    EXPECT_EQ(GetCpuName(), L"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz");
    // MemTotal is given in kB; the getter returns bytes, so 8388096 kB becomes 8388096 × 1024.
    EXPECT_EQ(GetTotalMemory(), 8388096ull * 1024);
    // The native architecture of this machine, in the names the analytics use.
    const std::set<std::wstring> names{L"x86", L"arm", L"ia64", L"x86_64", L"arm64", L"unknown"};
    EXPECT_TRUE(names.count(GetCpuArch()));
}

}  // namespace
}  // namespace zu::device
