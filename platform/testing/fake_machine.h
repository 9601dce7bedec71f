#pragma once
// A fake machine for tests: sysfs, procfs, the udev database and /etc under one folder, which
// the machine readers use while the object lives. Header-only; blocking file I/O; test thread.
#include <filesystem>
#include <string>

#include "platform/system_roots.h"
#include "zu/testing/files.h"

namespace zu::platform::testing {

class FakeMachine {
public:
    explicit FakeMachine(std::filesystem::path root) : m_root(std::move(root)) {
        SystemRoots roots;
        roots.proc = (m_root / "proc").string();
        roots.sys = (m_root / "sys").string();
        roots.udev = (m_root / "run/udev").string();
        roots.etc = (m_root / "etc").string();
        roots.pciIds = (m_root / "hwdata").string();
        setSystemRoots(roots);
    }
    ~FakeMachine() { setSystemRoots(SystemRoots{}); }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    const std::filesystem::path& root() const { return m_root; }

    // Forgets every file, keeping the roots in force.
    void clear() { std::filesystem::remove_all(m_root); }

    void write(const std::filesystem::path& relative, const std::string& content) {
        zu::testing::writeFile(m_root / relative, content);
    }
    void folder(const std::filesystem::path& relative) {
        std::filesystem::create_directories(m_root / relative);
    }

    // A block device with its "major:minor" numbers; `physical` gives it a device behind it.
    void addDisk(const std::string& name, const std::string& numbers, bool physical = true) {
        write("sys/block/" + name + "/dev", numbers + "\n");
        if (physical)
            folder("sys/block/" + name + "/device");
    }

    // A disk whose sysfs "serial" file holds `serial` as the kernel writes it (one line end).
    void addDiskWithSerial(const std::string& name, const std::string& numbers, const std::string& serial) {
        addDisk(name, numbers);
        write("sys/block/" + name + "/device/serial", serial + "\n");
    }

    // A network interface of ARP `type` (1 Ethernet, 772 loopback); wireless ones also get a
    // "wireless" folder.
    void addInterface(const std::string& name, int index, int type, const std::string& address,
                      bool wireless = false) {
        write("sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
        write("sys/class/net/" + name + "/type", std::to_string(type) + "\n");
        write("sys/class/net/" + name + "/address", address + "\n");
        if (wireless)
            folder("sys/class/net/" + name + "/wireless");
    }

private:
    std::filesystem::path m_root;
};

}  // namespace zu::platform::testing
