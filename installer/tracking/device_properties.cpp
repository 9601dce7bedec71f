/*
 * Answers each device property by asking the platform layer afresh on every call, turning UTF-8
 * into wide text and falling back to empty or default values. Two values persist under the
 * installer's registry key: the device id (disk serial, then MAC address, then a new UUID) and the
 * install UUID. Their read-compute-store sequences share one mutex. Screen values are not read
 * here; SetScreenMetrics stores them from the GUI thread, and the getters read them under a
 * separate mutex.
 */
#include "installer/tracking/device_properties.h"

#include <mutex>

#include "installer/core/log.h"
#include "installer/core/util.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace zu::device {
namespace {

std::mutex g_screenMutex;
// Zero-initialised, so the screen getters return 0 until a first SetScreenMetrics.
ScreenMetrics g_screen;

// Returns a copy taken under the lock, so a getter never sees a half-written struct.
ScreenMetrics screen() {
    std::lock_guard lock(g_screenMutex);
    return g_screen;
}

std::wstring wide(const std::optional<std::string>& text) {
    return text ? platform::utf8ToWide(*text) : std::wstring();
}

// Serialises the read-compute-store of the cached values, so two threads that miss the cache at
// once store one id instead of two different UUIDs.
std::mutex& cacheMutex() {
    // A function-local static, constructed on first use, so it exists whenever the first getter is
    // called, from any thread.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::wstring GetDeviceId() {
    std::lock_guard lock(cacheMutex());
    // An empty read counts as no cache, so a missing or unreadable entry is computed again and
    // overwritten.
    std::wstring id = util::ReadInstallerRegValue(kDeviceIdValue);
    if (!id.empty())
        return id;
    ZU_LOG_INFO << "DeviceUtil ==> No Cached DeviceId.";
    id = GetDiskSerialNum();
    if (id.empty()) {
        ZU_LOG_INFO << "DeviceUtil ==> Disk Serial Number Empty, Try MacAddress.";
        id = GetMacAddress();
    }
    if (id.empty()) {
        ZU_LOG_INFO << "DeviceUtil ==> Disk Serial Number && MacAddress Empty, Using UUID.";
        id = util::NewUuidString();
    }
    // Stored whichever source answered; the write's result is not checked, so a failed write means
    // the same computation on the next call.
    util::WriteInstallerRegValue(kDeviceIdValue, id);
    return id;
}

std::wstring GetUniqueUuid() {
    std::lock_guard lock(cacheMutex());
    return util::GetOrCreateInstallerUuid(kUniqueUuidValue);
}

std::wstring GetDeviceModel() {
    std::wstring model = wide(platform::operatingSystemCaption());
    return model.empty() ? L"Windows" : model;
}

std::wstring GetOsVersion() {
    return platform::utf8ToWide(platform::windowsVersionText(platform::windowsVersion()));
}

int GetScreenDpi() {
    return screen().dpi;
}

int GetScreenWidth() {
    return screen().width;
}

int GetScreenHeight() {
    return screen().height;
}

void SetScreenMetrics(const ScreenMetrics& metrics) {
    std::lock_guard lock(g_screenMutex);
    g_screen = metrics;
}

std::wstring GetDiskSerialNum() {
    for (const auto& drive : platform::diskDrives()) {
        // The first drive that reports a serial decides, even if trimming leaves it empty;
        // GetDeviceId then moves on to the MAC address.
        if (drive.serialNumber)
            return util::TrimWhitespace(platform::utf8ToWide(*drive.serialNumber));
    }
    return std::wstring();
}

std::wstring GetCpuName() {
    return wide(platform::processorName());
}

uint64_t GetTotalMemory() {
    return platform::totalMemoryBytes().value_or(0);
}

std::wstring GetCpuArch() {
    switch (platform::processorArchitecture()) {
        case platform::kArchitectureX86:
            return L"x86";
        case platform::kArchitectureArm:
            return L"arm";
        case platform::kArchitectureIa64:
            return L"ia64";
        case platform::kArchitectureX64:
            return L"x86_64";
        case platform::kArchitectureArm64:
            return L"arm64";
        default:
            return L"unknown";
    }
}

std::wstring GetGpuName() {
    return wide(platform::graphicsAdapterName());
}

std::wstring GetMacAddress() {
    // The platform hands over the whole list, however long: no fixed-size buffer that a machine
    // with many adapters could overflow into "no address".
    for (const auto& adapter : platform::networkAdapters()) {
        // Loopback and other adapter types are skipped; the address is formatted without
        // separators, and the test shows upper-case input coming back lower-case.
        if (adapter.type == platform::AdapterType::Ethernet ||
            adapter.type == platform::AdapterType::Wireless)
            return platform::utf8ToWide(platform::formatMacAddress(adapter.macAddress, "", false));
    }
    return std::wstring();
}

}  // namespace zu::device
