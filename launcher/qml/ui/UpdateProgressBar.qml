import QtQuick 2.15

// The download bar: a thin track, a glowing highlight, a lantern spark riding its head, the
// remaining time at the left and the progress text at the right, both set high enough that
// the spark's glow passes below them.
Item {
    id: bar

    property int value: 0              // 0 .. 1000
    property string text: ""
    property string remainingText: ""
    property string fontFamily: ""

    readonly property real highlightWidth:
        Math.min(Math.max(width * value / 1000, 36), width - 6)

    height: 60

    // A hidden bar forgets what it showed, so the next run starts clean.
    onVisibleChanged: {
        if (!visible) {
            value = 0
            text = ""
            remainingText = ""
        }
    }

    Text {
        id: remainingLabel
        objectName: "remainingLabel"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.topMargin: 0
        text: bar.remainingText
        textFormat: Text.PlainText
        font.family: bar.fontFamily
        font.pixelSize: 14
        color: "#ccc6aa"
    }

    Text {
        id: progressLabel
        objectName: "progressLabel"
        anchors.right: parent.right
        anchors.rightMargin: 5
        anchors.top: parent.top
        anchors.topMargin: 0
        text: bar.text
        textFormat: Text.PlainText
        font.family: bar.fontFamily
        font.pixelSize: 14
        color: "#ccc6aa"
    }

    Rectangle {
        id: track
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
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
        source: "qrc:/img_progressbar_highlight.png"
        border { left: 2; top: 3; right: 2; bottom: 3 }
    }

    Image {
        id: cursor
        objectName: "cursor"
        property int frame: 0
        width: 124
        height: 48
        x: Math.min(bar.highlightWidth - 92, bar.width - 124 + 8)
        anchors.verticalCenter: highlight.verticalCenter
        source: "qrc:/bullet/bullet_" + (60 + 2 * frame) + ".png"

        // Thirty frames, once per second, only while someone can see them.
        NumberAnimation on frame {
            from: 0
            to: 29
            duration: 1000
            loops: Animation.Infinite
            running: bar.visible
        }
    }
}
