#pragma once
// The device id that every analytics event and crash report carries: the first disk's serial
// number, else the last Ethernet or Wi-Fi adapter's hardware address, else a UUID made once.
// Cached under "DeviceId" (and the UUID under "UniqueUuid") in the program's default settings.
#include <QString>

namespace zu {

class DeviceUtil {
public:
    // Returns the cached "DeviceId", or computes it (disk serial, MAC, UUID), stores it and
    // returns it. Concurrent first calls in one process agree on one id. Settings and machine
    // I/O; any thread.
    static QString getDeviceId();

    // Returns the first disk's serial number with surrounding blanks trimmed ("" when no disk
    // reports one). Machine I/O; any thread.
    static QString diskSerialNumber();

    // Returns the stored "UniqueUuid", making and storing a brace-less random UUID the first
    // time. Settings I/O; any thread.
    static QString uniqueUuid();

    DeviceUtil() = delete;
};

}  // namespace zu
