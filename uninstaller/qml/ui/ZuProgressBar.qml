import QtQuick 2.15

// The removal's bar in the launcher's look: a thin track, a glowing highlight with a lantern
// spark at its head, the bar text at the right above the track and a line below it at the left.
Item {
    id: bar

    property int value: 0              // 0 .. 1000
    property string text: ""
    property string versionText: ""
    property string fontFamily: ""

    readonly property real highlightWidth:
        Math.min(Math.max(width * value / 1000, 36), width - 6)

    height: 60

    Rectangle {
        id: track
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        height: 4
        radius: 2
        color: "black"
    }

    BorderImage {
        id: highlight
        objectName: "highlight"
        anchors.left: parent.left
        anchors.verticalCenter: track.verticalCenter
        width: bar.highlightWidth
        height: 10
        source: "qrc:/img/img_progressbar_highlight.png"
        border { left: 2; top: 3; right: 2; bottom: 3 }
    }

    Image {
        id: cursor
        property int frame: 0
        width: 124
        height: 48
        x: Math.min(bar.highlightWidth - 92, bar.width - 124 + 8)
        anchors.verticalCenter: highlight.verticalCenter
        source: "qrc:/img/bullet/bullet_" + (60 + 2 * frame) + ".png"

        // Thirty frames, once per second, only while someone can see them. A timer rather than
        // an animation: a running animation has the window drawn as often as it can, where
        // nothing paces the drawing (a software-rendered window), and the spark changes only
        // thirty times a second.
        Timer {
            interval: 33
            repeat: true
            running: bar.visible
            onTriggered: cursor.frame = (cursor.frame + 1) % 30
        }
    }

    Text {
        objectName: "progressLabel"
        anchors.right: parent.right
        anchors.rightMargin: 5
        anchors.bottom: track.top
        anchors.bottomMargin: 5
        text: bar.text
        textFormat: Text.PlainText
        font.family: bar.fontFamily
        font.pixelSize: 14
        color: "#fefff0"
    }

    Text {
        objectName: "versionLabel"
        anchors.left: parent.left
        anchors.leftMargin: 1
        anchors.top: track.bottom
        anchors.topMargin: 5
        text: bar.versionText
        textFormat: Text.PlainText
        font.family: bar.fontFamily
        font.pixelSize: 14
        color: "#fefff0"
    }
}
