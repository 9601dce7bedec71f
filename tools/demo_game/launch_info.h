#pragma once
// What the demo game client knows about how it was started: the screen-mode options the
// launcher passed and the version and channel in the game's settings file.
#include <QString>
#include <QStringList>

namespace zu::demo {

struct LaunchInfo {
    // -1: option absent; otherwise the value given after "-screen-fullscreen".
    int fullscreen = -1;
    QString width;          // after "-screen-width", empty when absent
    QString height;         // after "-screen-height", empty when absent
    QStringList arguments;  // every argument after the program name, as given

    QString version;      // "versionName" of the settings file, empty when unknown
    QString channelId;    // "channelId" of the settings file
    QString cochannelId;  // "cochannelId" of the settings file
    QString trackingId;   // the launcher's copy of "tid.dat" in the game's plug-in folder

    // Returns the options of `arguments` (the program name excluded). Pure; any thread.
    static LaunchInfo fromArguments(const QStringList& arguments);

    // Returns the settings file of the client `executablePath`:
    // <folder>/<name>_Data/StreamingAssets/MoxKit/moxkit.properties. Pure; any thread.
    static QString settingsPathFor(const QString& executablePath);

    // Returns the tracking id file of the client `executablePath`:
    // <folder>/<name>_Data/Plugins/x86_64/tid.dat. Pure; any thread.
    static QString trackingIdPathFor(const QString& executablePath);

    // Fills version and channels from the settings file; returns false when it cannot be read.
    // Does I/O; any thread.
    bool readSettings(const QString& settingsPath);

    // Fills the tracking id from its file; returns false when there is none. Does I/O; any thread.
    bool readTrackingId(const QString& trackingIdPath);

    // Returns the screen mode as one line of text ("全屏 1920 × 1080"). Pure; any thread.
    QString screenModeText() const;
};

}  // namespace zu::demo
