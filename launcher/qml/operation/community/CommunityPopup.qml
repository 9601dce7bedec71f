import QtQuick 2.15

// The pop-up of one community entry: its QR code and title, or a link button.
Item {
    id: popup

    signal linkActivated(string url)
    signal pointerLeft()
    signal closed()

    property var entry: ({})
    property bool opened: false
    readonly property bool hasQrcode: !!(entry && entry.qrcode)
    readonly property bool hasQrcodeTitle: !!(entry && entry.qrcodeTitle)
    readonly property bool hasLinkTitle: !!(entry && entry.linkTitle)
    readonly property bool pointerInside: hover.hovered || linkArea.containsMouse

    width: 200
    height: 180
    visible: opened
    transformOrigin: Item.Right

    function open() {
        opened = true
    }

    function close() {
        if (!opened)
            return
        opened = false
        closed()
    }

    function backgroundFor() {
        if (hasQrcode && hasQrcodeTitle)
            return "qrc:/operation/img/bg_community_panel.png"
        if (hasQrcode)
            return "qrc:/operation/img/bg_community_panel_qrcode_only.png"
        return "qrc:/operation/img/bg_community_panel_url_only.png"
    }

    onXChanged: opening.restart()
    onYChanged: opening.restart()

    ParallelAnimation {
        id: opening
        NumberAnimation { target: popup; property: "opacity"; from: 0; to: 1; duration: 600; easing.type: Easing.InOutQuad }
        NumberAnimation { target: popup; property: "scale"; from: 0.5; to: 1; duration: 400; easing.type: Easing.OutBack; easing.overshoot: 1.5 }
        NumberAnimation { target: popup; property: "rotation"; from: -8; to: 0; duration: 500; easing.type: Easing.OutElastic }
    }

    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (!hovered)
                popup.pointerLeft()
        }
    }

    Image {
        anchors.fill: parent
        source: popup.backgroundFor()
    }

    Image {
        id: qrcodeImage
        objectName: "qrcodeImage"
        visible: popup.hasQrcode
        width: 109
        height: 109
        y: 30
        anchors.horizontalCenter: parent.horizontalCenter
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        source: popup.hasQrcode ? popup.entry.qrcode : ""
    }

    Text {
        objectName: "qrcodeTitle"
        visible: popup.hasQrcode
        anchors.top: qrcodeImage.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 24
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#FEFBE9"
        text: popup.hasQrcodeTitle ? String(popup.entry.qrcodeTitle) : ""
    }

    Item {
        id: linkButton
        objectName: "linkButton"
        visible: !popup.hasQrcode && popup.hasLinkTitle
        width: 144
        height: 34
        anchors.centerIn: parent

        Rectangle {
            anchors.fill: parent
            radius: 6
            color: linkArea.containsMouse ? "#3a6c7a" : "#244c5a"
            border.color: "#d9a85a"
            border.width: 1
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.right: arrowImage.left
            anchors.rightMargin: 6
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: "#fffbe8"
            text: popup.hasLinkTitle ? String(popup.entry.linkTitle) : ""
        }

        Image {
            id: arrowImage
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/operation/img/icon_arrow_go.png"
        }

        MouseArea {
            id: linkArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            enabled: linkButton.visible
            onClicked: {
                if (popup.entry.linkUrl)
                    popup.linkActivated(popup.entry.linkUrl)
            }
            onExited: popup.pointerLeft()
        }
    }
}
