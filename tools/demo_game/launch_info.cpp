/*
 * Builds a LaunchInfo from the client's command line and the files beside its executable.
 * fromArguments scans option/value pairs. The two path helpers derive the "<name>_Data" folder
 * from the executable path, and readSettings and readTrackingId fill the remaining fields from the
 * files found there. screenModeText then turns the parsed screen fields into one display line.
 */
#include "tools/demo_game/launch_info.h"

#include <QFile>
#include <QFileInfo>

#include "launcher/foundation/game_settings_file.h"

namespace zu::demo {

LaunchInfo LaunchInfo::fromArguments(const QStringList& arguments) {
    LaunchInfo info;
    info.arguments = arguments;
    // The bound i + 1 < size leaves a trailing option without a value unread, so {"-screen-width"}
    // alone sets nothing; a repeated option keeps its last value.
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        const QString& option = arguments[i];
        const QString& value = arguments[i + 1];
        if (option == QLatin1String("-screen-fullscreen")) {
            bool ok = false;
            const int number = value.toInt(&ok);
            // A value that is not an integer, such as "yes", leaves fullscreen at -1, the same as
            // an absent option, so screenModeText cannot tell the two apart.
            info.fullscreen = ok ? number : -1;
        } else if (option == QLatin1String("-screen-width")) {
            info.width = value;
        } else if (option == QLatin1String("-screen-height")) {
            info.height = value;
        } else {
            // An unknown argument advances by one only, so the argument after it is still tried as
            // an option: in {"-x", "-screen-width", "800"} the width is still found.
            continue;
        }
        ++i;  // the value is consumed with its option
    }
    return info;
}

namespace {

QString dataFolderOf(const QString& executablePath) {
    const QFileInfo program(executablePath);
    // completeBaseName drops only the last suffix, so "/g/Mist.Harbor.exe" gives
    // "/g/Mist.Harbor_Data".
    return program.absolutePath() + "/" + program.completeBaseName() + "_Data";
}

}  // namespace

QString LaunchInfo::settingsPathFor(const QString& executablePath) {
    return dataFolderOf(executablePath) + "/StreamingAssets/MoxKit/moxkit.properties";
}

QString LaunchInfo::trackingIdPathFor(const QString& executablePath) {
    return dataFolderOf(executablePath) + "/Plugins/x86_64/tid.dat";
}

bool LaunchInfo::readSettings(const QString& settingsPath) {
    const auto content = GameSettingsFile::read(settingsPath);
    if (!content)
        return false;
    // The file is read as a whole before any field is set, so a failed read leaves version and
    // both channels unchanged.
    version = content->entries.value(QStringLiteral("versionName"));
    channelId = content->entries.value(QStringLiteral("channelId"));
    cochannelId = content->entries.value(QStringLiteral("cochannelId"));
    return true;
}

bool LaunchInfo::readTrackingId(const QString& trackingIdPath) {
    QFile file(trackingIdPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The whole file becomes the id as is, trailing newline or spaces included; an empty file
    // still returns true with an empty id.
    trackingId = QString::fromUtf8(file.readAll());
    return true;
}

QString LaunchInfo::screenModeText() const {
    // The default text is returned only when all three screen options are missing; a width alone
    // still takes the path below.
    if (fullscreen < 0 && width.isEmpty() && height.isEmpty())
        return QStringLiteral("未指定（使用游戏默认设置）");
    QString text = fullscreen == 1   ? QStringLiteral("全屏")
                   : fullscreen == 0 ? QStringLiteral("窗口")
                                     : QStringLiteral("未指定");
    if (!width.isEmpty() || !height.isEmpty())
        text += QStringLiteral(" %1 × %2").arg(width, height);
    return text;
}

}  // namespace zu::demo
