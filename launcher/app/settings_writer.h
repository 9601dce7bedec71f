#pragma once
// Writes the launcher's own settings (the default settings store, registry-backed in the
// program) through at once and tells whether they reached the store. The window's declarative
// settings write later and keep a failure to themselves; a version that never reaches the
// store makes the next start offer the same update again. QML type "SettingsWriter" (module
// "zu.qml.SettingsWriter" 1.0).
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace zu {

class SettingsWriter : public QObject {
    Q_OBJECT

public:
    // Room below which the store's file system counts as full: a store write rewrites a file
    // far smaller than this.
    static constexpr std::uint64_t kStoreWriteRoom = 64 * 1024;

    using QObject::QObject;

    // Stores every value of `values` under its key and flushes them. Returns "" when they
    // reached the store, else the player's message: the space text when the store's file
    // system is full, the cannot-write text otherwise; the failure is logged with its reason.
    // Does I/O; GUI thread.
    Q_INVOKABLE QString write(const QVariantMap& values);
};

}  // namespace zu
