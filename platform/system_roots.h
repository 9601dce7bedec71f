#pragma once
// Root folders of the kernel and system trees that the process and machine readers read.
// One place, so tests can point every reader at a fake tree.
#include <string>

namespace zu::platform {

struct SystemRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string udev = "/run/udev";
    std::string etc = "/etc";
    // Folder holding the PCI name list ("pci.ids"); empty: the usual system locations.
    std::string pciIds;
};

// Returns a copy of the roots in force. No I/O; any thread.
SystemRoots systemRoots();

// Replaces the roots (tests). No I/O; any thread; readers pick the change up on their next call.
void setSystemRoots(const SystemRoots& roots);

}  // namespace zu::platform
