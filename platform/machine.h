#pragma once
// Machine information as the Windows management queries and system calls report it: disks and
// their serial numbers, processor, graphics adapter, operating system, memory, architecture,
// the (configured) Windows version, and the network adapters. Read from the trees named by
// systemRoots() (platform/system_roots.h), so tests can use a fake tree. Screen size and DPI are
// left to the Qt side (no display connection here without the toolkit). Text is UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zu::platform {

// One physical disk, in the order Windows numbers disks: the disk holding the root file system
// first, then fixed disks, then removable ones (each group by device number).
struct DiskDrive {
    std::string device;  // kernel name, e.g. "sda", "nvme0n1"
    // The serial number as the device reports it (surrounding blanks kept); nothing when no
    // source tells it. An empty text is a value.
    std::optional<std::string> serialNumber;
};

// Returns the physical disks (no loop, RAM, mapper or optical devices). Serial from the disk's
// sysfs "serial" file, else the udev database's ID_SERIAL_SHORT. I/O; any thread.
std::vector<DiskDrive> diskDrives();

// Returns the processor's name ("model name" of the cpu list), nothing when absent. I/O; any thread.
std::optional<std::string> processorName();

// Returns the first graphics adapter's name: its PCI vendor and device names when the PCI name
// list has them, else "PCI vvvv:dddd". Nothing without a display adapter. I/O; any thread.
std::optional<std::string> graphicsAdapterName();

// Returns the operating system's caption (PRETTY_NAME of os-release, else NAME). I/O; any thread.
std::optional<std::string> operatingSystemCaption();

// Returns the total physical memory in bytes (MemTotal of meminfo). I/O; any thread.
std::optional<uint64_t> totalMemoryBytes();

// Windows processor-architecture codes.
constexpr int kArchitectureX86 = 0;
constexpr int kArchitectureArm = 5;
constexpr int kArchitectureIa64 = 6;
constexpr int kArchitectureX64 = 9;
constexpr int kArchitectureArm64 = 12;
constexpr int kArchitectureUnknown = 0xFFFF;

// Returns the Windows architecture code of a kernel machine name ("x86_64" -> 9). Pure; any thread.
int architectureCodeFor(const std::string& machine);

// Returns the native processor's architecture code (the kernel's, not this process's). Any thread.
int processorArchitecture();

struct WindowsVersion {
    unsigned major = 10;
    unsigned minor = 0;
    unsigned build = 19045;
};

// Returns the Windows version this system reports: ZU_WINDOWS_VERSION ("major.minor.build") when
// set and valid, else 10.0.19045. Never the Linux kernel's version. Reads the environment; any thread.
WindowsVersion windowsVersion();

// Returns "major.minor.build". Pure; any thread.
std::string windowsVersionText(const WindowsVersion& version);

enum class AdapterType { Ethernet, Wireless, Loopback, Other };

struct NetworkAdapter {
    std::string name;  // interface name, e.g. "eth0"
    int index = 0;     // interface index
    AdapterType type = AdapterType::Other;
    std::vector<uint8_t> macAddress;  // hardware address bytes; empty when the interface has none
};

// Returns the network adapters in system order (by interface index). I/O; any thread.
std::vector<NetworkAdapter> networkAdapters();

// Returns the address bytes as hexadecimal pairs joined by separator ("" for none). Pure.
std::string formatMacAddress(const std::vector<uint8_t>& bytes, const std::string& separator, bool upperCase);

}  // namespace zu::platform
