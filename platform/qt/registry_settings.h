#pragma once
// Registry-backed QSettings: a custom QSettings format whose storage is the registry store
// (platform/registry.h), laid out as Windows' native format lays it out. The settings of
// organisation O and application A live in HKEY_CURRENT_USER\Software\O\A, groups are subkeys,
// strings are REG_SZ, ints REG_DWORD, 64-bit ints REG_QWORD, string lists REG_MULTI_SZ and
// everything else a string that round-trips ("@Variant(...)"). Deleting that key deletes the
// settings. QSettings keeps its usual per-process cache; a commit to the store by anyone makes
// the next sync() or new QSettings read the store again.
#include <QSettings>
#include <QString>
#include <memory>

class QObject;

namespace zu::platform {

// Registers the format (once per process), makes it QSettings' default format (so QSettings()
// and Qt.labs.settings use it) over the store of the environment, and keeps the application's
// settings reachable when its organisation or application name is set later. Returns the format.
// Does I/O. Call on the GUI thread, after the QCoreApplication exists.
QSettings::Format installRegistrySettings();

// Binds an installed format again to the store the environment names now, as a fresh process
// would, so that a test case in a sandbox of its own finds its settings there; nothing before
// the first install. Does I/O. Tests only, on the GUI thread, while no other thread uses settings.
void rebindRegistrySettingsForTesting();

// Settings over one key, named as the native format names it ("HKEY_CURRENT_USER\Software\Co\X";
// '\' or '/' separate). nullptr when the path names no hive or holds a "." or ".." component.
// Installs the format when needed. Does I/O; any thread once installed.
std::unique_ptr<QSettings> openRegistrySettings(const QString& nativeKeyPath, QObject* parent = nullptr);

}  // namespace zu::platform
