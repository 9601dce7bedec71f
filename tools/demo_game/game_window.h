#pragma once
// The demo game's only window: the game's name, its version and channel, and the screen mode
// the launcher asked for. Closing it ends the game.
#include <QVariantMap>
#include <QWidget>

#include "tools/demo_game/launch_info.h"

class QGridLayout;
class QLabel;

namespace zu::demo {

class GameWindow : public QWidget {
    Q_OBJECT

public:
    // Builds the window for `info`; shows nothing until show(). GUI thread.
    explicit GameWindow(const LaunchInfo& info, QWidget* parent = nullptr);

    // Returns the texts the window shows, by name ("title", "version", "screenMode",
    // "arguments", "channel", "trackingId"). Pure; GUI thread.
    QVariantMap shownTexts() const;

private:
    QLabel* addLine(const QString& caption, const QString& value);

    QLabel* m_title = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_screenMode = nullptr;
    QLabel* m_arguments = nullptr;
    QLabel* m_channel = nullptr;
    QLabel* m_trackingId = nullptr;
    QGridLayout* m_lines = nullptr;
};

}  // namespace zu::demo
