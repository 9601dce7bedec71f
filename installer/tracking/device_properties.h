#pragma once
// The machine as the plug-in's analytics describe it: one function per property, asked anew on
// every call through the platform layer (disks, processor, graphics adapter, operating system,
// memory, architecture, network adapters, the configured Windows version). Only the device id and
// the install UUID are kept, under the plug-in's own registry key. Text is wide.
#include <cstdint>
#include <optional>
#include <string>

namespace zu::device {

// The two values of the plug-in's registry key (zu::util::kInstallerRegKey).
inline constexpr wchar_t kDeviceIdValue[] = L"DeviceId";
inline constexpr wchar_t kUniqueUuidValue[] = L"UniqueUuid";

// Returns the cached "DeviceId", else the disk serial number, else the first Ethernet or
// wireless adapter's address, else a new UUID, and caches what it found (a failed write is
// ignored). Registry and machine I/O; any thread (the analytics worker in practice).
std::wstring GetDeviceId();

// Returns the stored "UniqueUuid", making and storing one the first time. Registry I/O; any thread.
std::wstring GetUniqueUuid();

// Returns the operating system's caption, "Windows" when it is unknown or empty. I/O; any thread.
std::wstring GetDeviceModel();

// Returns the configured Windows version as "major.minor.build". Reads the environment; any thread.
std::wstring GetOsVersion();

// Screen values as the GUI thread handed them over (SetScreenMetrics); 0 before that or without
// a screen. No I/O; any thread.
int GetScreenDpi();
int GetScreenWidth();
int GetScreenHeight();

struct ScreenMetrics {
    int dpi = 0;  // logical dots per inch, as the screen's device context reports them
    int width = 0;
    int height = 0;
};

// Stores the screen values the getters above return. No I/O; any thread.
void SetScreenMetrics(const ScreenMetrics& metrics);

// Returns the primary screen of the running Qt GUI application; nothing without one, without a
// screen, or off the application's thread (screens may only be read there). GUI thread.
std::optional<ScreenMetrics> ReadPrimaryScreen();

// Returns the first disk's serial number without surrounding blanks, tabs and line ends; the
// first disk that reports one decides, even with an empty text. Empty text when none does.
// Machine I/O; any thread.
std::wstring GetDiskSerialNum();

// Returns the processor's name, empty text when unknown. Machine I/O; any thread.
std::wstring GetCpuName();

// Returns the total physical memory in bytes, 0 when unknown. Machine I/O; any thread.
uint64_t GetTotalMemory();

// Returns the native processor architecture: "x86", "arm", "ia64", "x86_64", "arm64" or
// "unknown". Any thread.
std::wstring GetCpuArch();

// Returns the graphics adapter's name, empty text when unknown. Machine I/O; any thread.
std::wstring GetGpuName();

// Returns the address of the first Ethernet or wireless adapter in system order as lower-case
// hexadecimal pairs without separators; empty text without one. However many adapters the
// machine has, all of them are looked at. Machine I/O; any thread.
std::wstring GetMacAddress();

}  // namespace zu::device
