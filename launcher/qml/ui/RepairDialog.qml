import QtQuick 2.15
import QtQuick.Controls 2.15

// Asks how to repair: quick (0, the game's cached data) or deep (1, every file checked and
// the damaged ones fetched again). Modal, closed only by its buttons; each opening starts
// with the quick repair chosen.
Popup {
    id: dialog

    property string title: qsTr("修复")    // not shown
    property string fontFamily: ""
    property int selected: 0

    signal confirmed(int value)

    function show() {
        selected = 0
        open()
    }

    parent: Overlay.overlay
    x: Math.round((parent.width - width) / 2)
    y: Math.round((parent.height - height) / 2)
    width: 519
    height: 320
    padding: 0
    modal: true
    closePolicy: Popup.NoAutoClose

    Overlay.modal: Image {
        source: "qrc:/zu_dialog_mask.png"
    }

    background: Image {
        source: "qrc:/bg_dialog.png"
    }

    component Choice: Rectangle {
        id: choice
        property int value: 0
        property string label: ""
        readonly property bool checked: dialog.selected === value
        width: 366
        height: 30
        color: "#1cc6c6c6"

        Image {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 21
            height: 21
            source: choice.checked ? "qrc:/icon_checkbox_checked.png" : "qrc:/icon_checkbox_normal.png"
        }
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 44
            anchors.verticalCenter: parent.verticalCenter
            text: choice.label
            font.family: dialog.fontFamily
            font.pixelSize: 18
            color: "#f0ecde"
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: dialog.selected = choice.value
        }
    }

    component DialogButton: Image {
        id: button
        property string label: ""
        property color labelColor: "#f0ecde"
        signal clicked()
        width: 140
        height: 44
        opacity: area.pressed ? 0.7 : area.containsMouse ? 0.9 : 1.0
        Text {
            anchors.centerIn: parent
            text: button.label
            font.family: dialog.fontFamily
            font.pixelSize: 20
            font.bold: true
            color: button.labelColor
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
            onDoubleClicked: {}
        }
    }

    contentItem: Item {
        Text {
            objectName: "repairMessage"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -82
            text: qsTr("请选择您的修复方式")
            font.family: dialog.fontFamily
            font.pixelSize: 22
            font.weight: Font.DemiBold
            font.letterSpacing: 1
            color: "#f0ecde"
        }

        Column {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -10
            spacing: 8
            Choice {
                objectName: "quickRepairChoice"
                value: 0
                label: qsTr("快速修复")
            }
            Choice {
                objectName: "deepRepairChoice"
                value: 1
                label: qsTr("深度修复")
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 46
            spacing: 86

            DialogButton {
                objectName: "repairConfirm"
                source: "qrc:/btn_bg_settings_confirm.png"
                label: qsTr("确定")
                onClicked: {
                    var value = dialog.selected
                    dialog.close()
                    dialog.confirmed(value)
                }
            }
            DialogButton {
                objectName: "repairCancel"
                source: "qrc:/btn_bg_settings_cancel.png"
                label: qsTr("取消")
                labelColor: "#22242e"
                onClicked: dialog.close()
            }
        }
    }
}
