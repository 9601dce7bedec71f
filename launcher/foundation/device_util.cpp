#include "launcher/foundation/device_util.h"

#include <QSettings>
#include <QUuid>
#include <QtDebug>

#include <mutex>

#include "platform/machine.h"

namespace zu {
namespace {

const QString kDeviceIdKey = QStringLiteral("DeviceId");
const QString kUniqueUuidKey = QStringLiteral("UniqueUuid");

// Serialises the read-compute-store of both cached values, so two threads that miss the cache
// at once end up with one id instead of two different UUIDs.
std::mutex& cacheMutex() {
    static std::mutex mutex;
    return mutex;
}

QString uniqueUuidLocked() {
    QSettings settings;
    QString uuid = settings.value(kUniqueUuidKey).toString();
    if (uuid.isEmpty()) {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings.setValue(kUniqueUuidKey, uuid);
    }
    return uuid;
}

// Returns the upper-case hardware address, without ':', of the last non-loopback Ethernet or
// Wi-Fi adapter. Adapters without an address are passed over, so a trailing interface that has
// none cannot blank out a usable address found before it.
QString lastAdapterAddress() {
    QString address;
    for (const auto& adapter : platform::networkAdapters()) {
        const bool wanted = adapter.type == platform::AdapterType::Ethernet ||
                            adapter.type == platform::AdapterType::Wireless;
        if (wanted && !adapter.macAddress.empty())
            address = QString::fromStdString(platform::formatMacAddress(adapter.macAddress, "", true));
    }
    return address;
}

}  // namespace

QString DeviceUtil::getDeviceId() {
    qDebug("DeviceUtil ==> Start getting DeviceId.");
    std::lock_guard lock(cacheMutex());
    QSettings settings;
    QString id = settings.value(kDeviceIdKey).toString();
    if (!id.isEmpty())
        return id;

    qDebug("DeviceUtil ==> No Cached DeviceId.");
    id = diskSerialNumber();
    if (id.isEmpty()) {
        qDebug("DeviceID: Disk Serial Number Empty, Try MacAddress.");
        id = lastAdapterAddress();
    }
    if (id.isEmpty()) {
        qDebug("DeviceID: Disk Serial Number && MacAddress Empty, Using UUID.");
        id = uniqueUuidLocked();
    }
    settings.setValue(kDeviceIdKey, id);
    return id;
}

QString DeviceUtil::diskSerialNumber() {
    // The first disk that reports a serial decides, even when that serial is blank.
    for (const auto& drive : platform::diskDrives()) {
        if (drive.serialNumber)
            return QString::fromStdString(*drive.serialNumber).trimmed();
    }
    return QString();
}

QString DeviceUtil::uniqueUuid() {
    std::lock_guard lock(cacheMutex());
    return uniqueUuidLocked();
}

}  // namespace zu
