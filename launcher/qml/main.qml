import QtQuick 2.15
import QtQuick.Window 2.15

// Placeholder main window until the launcher's real window arrives.
Window {
    id: root
    visible: true
    width: 1280
    height: 720
    title: $clientConfig.gameName
    color: "#1b1f27"

    Text {
        anchors.centerIn: parent
        text: $clientConfig.gameName + "  " + $clientConfig.version
        color: "#e8e2d0"
        font.pixelSize: 32
    }
}
