/*
 * Answers the machine questions from Linux sources: sysfs, procfs, the udev database, os-release
 * and the PCI name list, each found under the folders systemRoots() gives at the time of the call,
 * plus uname and the environment. The public functions share no state and each reads its files
 * afresh. A missing or unreadable file turns into nothing, an empty list or a default. Disk order
 * takes two passes: mountinfo names the device under "/", which is traced through partitions and
 * device-mapper or RAID members to a top-level disk, and then every disk is sorted with that one
 * first.
 */
#include "platform/machine.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "platform/system_roots.h"

namespace zu::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes and returns nothing only when it cannot be opened, so an empty
// file yields an empty text.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// sysfs attributes end with one line feed that is not part of the value.
std::optional<std::string> readAttribute(const fs::path& path) {
    auto text = readFile(path);
    // Only one final line feed is dropped: "1\n" becomes "1", while "1\n\n" keeps one.
    if (text && !text->empty() && text->back() == '\n')
        text->pop_back();
    return text;
}

// Strips spaces, tabs, carriage returns and line feeds from both ends: "  a b \n" gives "a b", and
// an all-blank text gives "".
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool pathExists(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as present; any error reads
    // as absent.
    return fs::exists(fs::symlink_status(path, error));
}

// Returns the entry names sorted, so every listing, and any choice of a first entry made from it,
// has a fixed order; a missing folder or a read error ends the list early with what was read so
// far.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Returns the text after the "=" of the first "E:KEY=value" line in a udev database record; for
// ID_SERIAL_SHORT the line "E:ID_SERIAL_SHORT=S3Z1" yields "S3Z1".
std::optional<std::string> udevProperty(const fs::path& record, const std::string& key) {
    const auto content = readFile(record);
    if (!content)
        return std::nullopt;
    std::istringstream lines(*content);
    const std::string prefix = "E:" + key + "=";
    std::string line;
    while (std::getline(lines, line))
        if (startsWith(line, prefix))
            return line.substr(prefix.size());
    return std::nullopt;
}

// "0x10de" -> "10de".
std::string pciId(const std::string& text) {
    // Also applied to the class attribute: "0x030000\n" gives "030000", which graphicsAdapterName
    // tests for the "03" prefix.
    std::string id = trim(text);
    if (startsWith(id, "0x") || startsWith(id, "0X"))
        id = id.substr(2);
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

std::optional<fs::path> pciIdsFile(const SystemRoots& roots) {
    std::vector<fs::path> candidates;
    // A configured PCI folder is the only place looked in; otherwise the first of the usual system
    // paths that exists wins.
    if (!roots.pciIds.empty()) {
        candidates.push_back(fs::path(roots.pciIds) / "pci.ids");
    } else {
        candidates = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"};
    }
    for (const auto& candidate : candidates)
        if (pathExists(candidate))
            return candidate;
    return std::nullopt;
}

// "NVIDIA Corporation GP104 [GeForce GTX 1080]" from the PCI name list, if it knows both ids.
std::optional<std::string> pciName(const SystemRoots& roots, const std::string& vendor,
                                   const std::string& device) {
    const auto file = pciIdsFile(roots);
    if (!file)
        return std::nullopt;
    std::ifstream in(*file);
    std::string line;
    std::string vendorName;
    bool inVendor = false;
    // The list has vendor lines such as "10de  NVIDIA Corporation" at column 0, device lines after
    // one tab and subsystem lines after two; requiring two spaces after the id keeps "10de" from
    // matching a longer id such as "10de1".
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] != '\t') {
            if (inVendor)
                break;  // the vendor's block ended without the device
            if (startsWith(line, vendor + "  ")) {
                inVendor = true;
                vendorName = trim(line.substr(vendor.size()));
            }
            continue;
        }
        // The check line[1] != '\t' skips subsystem lines, whose ids could otherwise match the
        // device id.
        if (inVendor && line.size() > 1 && line[1] != '\t' && startsWith(line.substr(1), device + "  "))
            return vendorName + " " + trim(line.substr(1 + device.size()));
    }
    return std::nullopt;
}

// Returns nothing only when the vendor or device attribute is missing; otherwise a name always
// comes back, from the list or in the form "PCI 10de:1b80".
std::optional<std::string> adapterName(const SystemRoots& roots, const fs::path& deviceFolder) {
    const auto vendor = readAttribute(deviceFolder / "vendor");
    const auto device = readAttribute(deviceFolder / "device");
    if (!vendor || !device)
        return std::nullopt;
    const std::string vendorId = pciId(*vendor);
    const std::string deviceId = pciId(*device);
    if (auto name = pciName(roots, vendorId, deviceId))
        return name;
    return "PCI " + vendorId + ":" + deviceId;
}

// Accepts "card" followed by digits only: "card0" and "card12" pass, while "card" and connector
// entries such as "card0-HDMI-A-1" do not.
bool isDrmCard(const std::string& name) {
    if (!startsWith(name, "card") || name.size() == 4)
        return false;
    return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Strips one pair of matching single or double quotes. Inside double quotes a backslash is dropped
// and the next character kept, except a backslash just before the closing quote. Text without
// matching quotes is returned unchanged.
std::string unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        std::string inner;
        for (size_t i = 1; i + 1 < value.size(); ++i) {
            if (value.front() == '"' && value[i] == '\\' && i + 2 < value.size())
                ++i;
            inner.push_back(value[i]);
        }
        return inner;
    }
    return value;
}

// Accepts only colon-separated pairs of hex digits: "00:1a:2b" gives three bytes, while "0:1a" or
// "zz:00" gives nothing; a blank text gives an empty list rather than nothing.
std::optional<std::vector<uint8_t>> parseMac(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream parts(trim(text));
    std::string part;
    while (std::getline(parts, part, ':')) {
        if (part.size() != 2 || !std::isxdigit(static_cast<unsigned char>(part[0])) ||
            !std::isxdigit(static_cast<unsigned char>(part[1])))
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(std::stoul(part, nullptr, 16)));
    }
    return bytes;
}

// The "major:minor" of the device mounted on "/" (the last such mount wins, as it hides the
// others), or its source device's name when the number is an anonymous one (btrfs, overlay).
struct RootMount {
    std::string numbers;
    std::string sourceName;
};

std::optional<RootMount> rootMount(const SystemRoots& roots) {
    const auto content = readFile(fs::path(roots.proc) / "self" / "mountinfo");
    if (!content)
        return std::nullopt;
    std::optional<RootMount> mount;
    std::istringstream lines(*content);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        // mountinfo lines read "id parent major:minor root mountpoint ... - fstype source ...":
        // the first five fields pick mounts on "/".
        if (!(fields >> id >> parent >> numbers >> root >> point) || point != "/")
            continue;
        RootMount found{numbers, {}};
        const auto dash = line.find(" - ");
        if (dash != std::string::npos) {
            std::istringstream tail(line.substr(dash + 3));
            std::string type, source;
            // The source is kept only when it is a /dev path: "/dev/sda2" gives "sda2".
            if (tail >> type >> source && startsWith(source, "/dev/"))
                found.sourceName = fs::path(source).filename().string();
        }
        // Overwritten on every match, so the last mount on "/" in the file is the one returned.
        mount = found;
    }
    return mount;
}

// Returns the disk (top-level entry of sys/block) that holds the block device `name`: the
// device itself, the disk of a partition, or, for device-mapper and RAID devices, the disk of
// their first underlying device.
std::optional<std::string> diskHolding(const fs::path& block, const std::string& name, int depth = 0) {
    // Caps the recursion through slaves at nine levels so a chain of slaves cannot recurse without
    // end.
    if (depth > 8 || name.empty())
        return std::nullopt;
    for (const auto& disk : folderEntries(block)) {
        // A partition appears as a subfolder holding a "partition" file, as in
        // block/sda/sda2/partition, so "sda2" resolves to "sda".
        if (disk == name || pathExists(block / disk / name / "partition")) {
            const auto slaves = folderEntries(block / disk / "slaves");
            // A top-level device with slaves, such as dm-0 over sda2, is followed into its first
            // slave in name order; a partition's disk is returned without this step.
            if (disk == name && !slaves.empty())
                return diskHolding(block, slaves.front(), depth + 1);
            return disk;
        }
    }
    return std::nullopt;
}

// Returns the kernel name of the block device whose "dev" attribute is `numbers`.
std::optional<std::string> blockDeviceNamed(const fs::path& block, const std::string& numbers) {
    for (const auto& disk : folderEntries(block)) {
        // Compares the "dev" text, such as "8:2", with each disk and then each of its partitions;
        // a missing attribute never matches.
        if (readAttribute(block / disk / "dev") == numbers)
            return disk;
        for (const auto& part : folderEntries(block / disk))
            if (pathExists(block / disk / part / "partition") &&
                readAttribute(block / disk / part / "dev") == numbers)
                return part;
    }
    return std::nullopt;
}

std::optional<std::string> diskOfRootFileSystem(const SystemRoots& roots) {
    const auto mount = rootMount(roots);
    if (!mount)
        return std::nullopt;
    const fs::path block = fs::path(roots.sys) / "block";
    if (const auto name = blockDeviceNamed(block, mount->numbers))
        return diskHolding(block, *name);
    // A device number that no block device carries, such as the anonymous "0:27" of a btrfs or
    // overlay mount, falls back to the mount's source name.
    return diskHolding(block, mount->sourceName);
}

// A disk the system marks removable, or one attached through USB (USB hard disks often
// report themselves fixed).
bool isRemovableDisk(const fs::path& diskFolder) {
    // A missing attribute compares unequal to "1".
    if (readAttribute(diskFolder / "removable") == std::string("1"))
        return true;
    std::error_code error;
    // The device link resolves to the disk's place in the device tree; a USB-attached disk has
    // "/usb" on that path, and a link that fails to resolve counts as not removable.
    const fs::path device = fs::canonical(diskFolder / "device", error);
    return !error && device.string().find("/usb") != std::string::npos;
}

// ARP hardware types as the kernel reports them in an interface's "type" attribute.
constexpr int kArpEther = 1;
constexpr int kArpLoopback = 772;

}  // namespace

std::vector<DiskDrive> diskDrives() {
    const SystemRoots roots = systemRoots();
    const fs::path block = fs::path(roots.sys) / "block";
    // When this is nothing, every disk gets holdsRoot false, and the order rests on removability
    // and device numbers alone.
    const std::optional<std::string> rootDisk = diskOfRootFileSystem(roots);
    struct Found {
        bool holdsRoot;
        bool removable;
        unsigned major, minor;
        DiskDrive drive;
    };
    std::vector<Found> found;
    for (const auto& name : folderEntries(block)) {
        // Virtual block devices (loop, ram, zram, device mapper, md) have no device behind them.
        if (!pathExists(block / name / "device") || startsWith(name, "sr"))
            continue;
        unsigned major = 0, minor = 0;
        const auto numbers = readAttribute(block / name / "dev");
        // A disk whose "dev" attribute is not "major:minor" is dropped.
        if (!numbers || std::sscanf(numbers->c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        DiskDrive drive;
        drive.device = name;
        // An empty serial file still counts as a value; only a missing file falls back to udev,
        // whose record for device 8:0 is data/b8:0.
        drive.serialNumber = readAttribute(block / name / "device" / "serial");
        if (!drive.serialNumber)
            drive.serialNumber =
                udevProperty(fs::path(roots.udev) / "data" / ("b" + *numbers), "ID_SERIAL_SHORT");
        found.push_back({rootDisk == name, isRemovableDisk(block / name), major, minor, std::move(drive)});
    }
    // Windows numbers the system disk 0 and puts removable disks after the fixed ones, so a USB
    // stick present at one start cannot take the first place.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // The tuples compare left to right: the root disk first (its !holdsRoot is false), then
        // fixed before removable, then by major and minor, so a removable 8:0 still follows a
        // fixed 259:0.
        return std::make_tuple(!a.holdsRoot, a.removable, a.major, a.minor) <
               std::make_tuple(!b.holdsRoot, b.removable, b.major, b.minor);
    });
    std::vector<DiskDrive> drives;
    for (auto& entry : found)
        drives.push_back(std::move(entry.drive));
    return drives;
}

std::optional<std::string> processorName() {
    const auto content = readFile(fs::path(systemRoots().proc) / "cpuinfo");
    if (!content)
        return std::nullopt;
    std::istringstream lines(*content);
    std::string line;
    // The first "model name" entry wins; a cpuinfo without that key gives nothing.
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || trim(line.substr(0, colon)) != "model name")
            continue;
        return trim(line.substr(colon + 1));
    }
    return std::nullopt;
}

std::optional<std::string> graphicsAdapterName() {
    const SystemRoots roots = systemRoots();
    const fs::path drm = fs::path(roots.sys) / "class" / "drm";
    std::vector<std::string> cards;
    for (const auto& name : folderEntries(drm))
        if (isDrmCard(name))
            cards.push_back(name);
    // Card numbers sort as numbers, so card2 precedes card10, which a name sort would reverse.
    std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
        return std::stoul(a.substr(4)) < std::stoul(b.substr(4));
    });
    // The first card whose device folder has vendor and device ids decides.
    for (const auto& card : cards)
        if (auto name = adapterName(roots, drm / card / "device"))
            return name;

    // No display driver loaded: any PCI display controller (class 0x03xxxx).
    const fs::path pci = fs::path(roots.sys) / "bus" / "pci" / "devices";
    for (const auto& device : folderEntries(pci)) {
        const auto deviceClass = readAttribute(pci / device / "class");
        if (deviceClass && startsWith(pciId(*deviceClass), "03"))
            if (auto name = adapterName(roots, pci / device))
                return name;
    }
    return std::nullopt;
}

std::optional<std::string> operatingSystemCaption() {
    const auto content = readFile(fs::path(systemRoots().etc) / "os-release");
    if (!content)
        return std::nullopt;
    std::optional<std::string> pretty, name;
    std::istringstream lines(*content);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, equals));
        // Values may be quoted and are unquoted here; a key that appears twice keeps its later
        // value.
        const std::string value = unquote(trim(line.substr(equals + 1)));
        if (key == "PRETTY_NAME")
            pretty = value;
        if (key == "NAME")
            name = value;
    }
    // An empty PRETTY_NAME falls back to NAME, which may itself be nothing.
    if (pretty && !pretty->empty())
        return pretty;
    return name;
}

std::optional<uint64_t> totalMemoryBytes() {
    const auto content = readFile(fs::path(systemRoots().proc) / "meminfo");
    if (!content)
        return std::nullopt;
    std::istringstream lines(*content);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long kib = 0;
        // The space in the format matches any run of blanks, so "MemTotal:     2048 kB" gives 2048
        // KiB, which is 2097152 bytes.
        if (std::sscanf(line.c_str(), "MemTotal: %llu kB", &kib) == 1)
            return static_cast<uint64_t>(kib) * 1024;
    }
    return std::nullopt;
}

// "arm64" is matched before the "arm" prefix so it maps to 12, not 5; "armv7l" gives 5, and an
// unlisted name such as "riscv64" gives 0xFFFF.
int architectureCodeFor(const std::string& machine) {
    if (machine == "x86_64" || machine == "amd64")
        return kArchitectureX64;
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686" || machine == "x86")
        return kArchitectureX86;
    if (machine == "aarch64" || machine == "arm64" || machine == "aarch64_be")
        return kArchitectureArm64;
    if (startsWith(machine, "arm"))
        return kArchitectureArm;
    if (machine == "ia64")
        return kArchitectureIa64;
    return kArchitectureUnknown;
}

int processorArchitecture() {
    utsname info{};
    // uname reports the running kernel's machine name; if the call fails, the result is the
    // unknown code.
    if (::uname(&info) != 0)
        return kArchitectureUnknown;
    return architectureCodeFor(info.machine);
}

WindowsVersion windowsVersion() {
    WindowsVersion version;
    const char* configured = std::getenv("ZU_WINDOWS_VERSION");
    if (!configured)
        return version;
    unsigned major = 0, minor = 0, build = 0;
    char end = 0;
    // Exactly three numbers; anything else keeps the default.
    if (std::sscanf(configured, "%u.%u.%u%c", &major, &minor, &build, &end) == 3 && configured[0] >= '0' &&
        configured[0] <= '9')
        version = WindowsVersion{major, minor, build};
    return version;
}

std::string windowsVersionText(const WindowsVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.build);
}

std::vector<NetworkAdapter> networkAdapters() {
    const fs::path net = fs::path(systemRoots().sys) / "class" / "net";
    std::vector<NetworkAdapter> adapters;
    for (const auto& name : folderEntries(net)) {
        const fs::path folder = net / name;
        NetworkAdapter adapter;
        adapter.name = name;
        const auto index = readAttribute(folder / "ifindex");
        if (!index)
            continue;  // not an interface (e.g. bonding_masters)
        // atoi gives 0 for text that is not a number.
        adapter.index = std::atoi(index->c_str());
        // A missing "type" attribute reads as 0, which matches neither type, so the adapter stays
        // Other unless it proves wireless.
        const int arpType = std::atoi(readAttribute(folder / "type").value_or("0").c_str());
        if (arpType == kArpLoopback)
            adapter.type = AdapterType::Loopback;
        else if (pathExists(folder / "wireless") || pathExists(folder / "phy80211"))
            adapter.type = AdapterType::Wireless;
        else if (arpType == kArpEther)
            adapter.type = AdapterType::Ethernet;
        if (auto address = readAttribute(folder / "address"))
            adapter.macAddress = parseMac(*address).value_or(std::vector<uint8_t>{});
        adapters.push_back(std::move(adapter));
    }
    // Equal indexes, such as several 0s from ifindex text that is not a number, keep the name
    // order folderEntries gave.
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.index < b.index; });
    return adapters;
}

std::string formatMacAddress(const std::vector<uint8_t>& bytes, const std::string& separator,
                             bool upperCase) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += separator;
        char pair[3];
        // Bytes 00 1a 2b with separator "-" and upperCase give "00-1A-2B"; a single byte gets no
        // separator.
        std::snprintf(pair, sizeof pair, upperCase ? "%02X" : "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

}  // namespace zu::platform
