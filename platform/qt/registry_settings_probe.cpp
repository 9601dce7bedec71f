// Test helper: another process that uses the registry-backed settings.
//   registry_settings_probe write <organisation> <application> <key> <value>
//   registry_settings_probe read <organisation> <application> <key>   (prints the value)
//   registry_settings_probe read-key <native key path> <key>             (prints the value)
#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>

#include "platform/qt/registry_settings.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == "read-key") {
        zu::platform::installRegistrySettings();
        const auto settings = zu::platform::openRegistrySettings(args[2]);
        if (!settings)
            return 1;
        QTextStream(stdout) << settings->value(args[3]).toString();
        return 0;
    }
    if (args.size() < 5)
        return 2;
    zu::platform::installRegistrySettings();
    QCoreApplication::setOrganizationName(args[2]);
    QCoreApplication::setApplicationName(args[3]);
    QSettings settings;
    if (args[1] == "write" && args.size() == 6) {
        settings.setValue(args[4], args[5]);
        settings.sync();
        return settings.status() == QSettings::NoError ? 0 : 1;
    }
    if (args[1] == "read") {
        QTextStream(stdout) << settings.value(args[4]).toString();
        return 0;
    }
    return 2;
}
