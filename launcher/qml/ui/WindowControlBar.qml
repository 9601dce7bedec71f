import QtQuick 2.15

// Repair, minimise and close, right-aligned at the window's top right.
Item {
    id: controlBar

    property bool repairVisible: false

    signal repairClicked()
    signal minimizeClicked()
    signal closeClicked()

    width: 144
    height: 44

    component ImageButton: Image {
        id: button
        signal clicked()
        width: 44
        height: 44
        opacity: area.pressed ? 0.7 : area.containsMouse ? 0.9 : 1.0
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
            onDoubleClicked: {}
        }
    }

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        ImageButton {
            objectName: "repairButton"
            source: "qrc:/btn_repair.png"
            visible: controlBar.repairVisible
            onClicked: controlBar.repairClicked()
        }
        ImageButton {
            objectName: "minimizeButton"
            source: "qrc:/btn_minimize.png"
            onClicked: controlBar.minimizeClicked()
        }
        ImageButton {
            objectName: "closeButton"
            source: "qrc:/btn_close.png"
            onClicked: controlBar.closeClicked()
        }
    }
}
