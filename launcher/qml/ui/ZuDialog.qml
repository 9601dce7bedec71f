import QtQuick 2.15
import QtQuick.Controls 2.15

// The window's one message dialog. Modal, closed only by its buttons; showing a message while
// it is open replaces what it shows.
Popup {
    id: dialog

    property string title: ""
    property string message: ""
    property string confirmTitle: qsTr("确认")
    property string cancelTitle: qsTr("取消")
    property bool cancelable: false
    property var confirmAction: null
    property var cancelAction: null
    property int messageFormat: Text.AutoText
    property real messageVerticalOffset: 0
    property int messageHorizontalAlignment: Text.AlignHCenter
    property string fontFamily: ""

    // Counts the messages shown, so a button whose action shows the next message does not
    // close that one afterwards.
    property int generation: 0

    function show(title, msg, confirmTitle, confirmAction, cancelable, cancelTitle, cancelAction,
                  messageFormat, messageVerticalOffset, messageHorizontalAlignment) {
        dialog.title = title
        dialog.message = msg
        dialog.confirmTitle = confirmTitle === undefined ? qsTr("确认") : confirmTitle
        dialog.confirmAction = confirmAction === undefined ? null : confirmAction
        dialog.cancelable = cancelable === undefined ? false : cancelable
        dialog.cancelTitle = cancelTitle === undefined ? qsTr("取消") : cancelTitle
        dialog.cancelAction = cancelAction === undefined ? null : cancelAction
        dialog.messageFormat = messageFormat === undefined ? Text.AutoText : messageFormat
        dialog.messageVerticalOffset = messageVerticalOffset === undefined ? 0 : messageVerticalOffset
        dialog.messageHorizontalAlignment =
                messageHorizontalAlignment === undefined ? Text.AlignHCenter : messageHorizontalAlignment
        fitMessage()
        generation++
        open()
    }

    // The message as shown: one taller than its room between the title and the buttons has its
    // longest line shortened in the middle, so a folder keeps its start and its name and the
    // sentences around it stay whole; what still does not fit is cut at its end.
    property string shownMessage: ""
    readonly property real messageTop: title === "" ? 40 : titleText.y + titleText.height + 14
    // A line's extra height lies below its characters: the last line's keeps them off the buttons.
    readonly property real messageBottom: availableHeight - buttonRow.anchors.bottomMargin - buttonRow.height - 2

    function fitMessage() {
        var room = messageBottom - messageTop
        var fits = function (text) {
            messageMeasure.text = text
            return messageMeasure.implicitHeight <= room
        }
        if (fits(message)) {
            shownMessage = message
            return
        }
        var lines = message.split("\n")
        var longest = 0
        for (var i = 1; i < lines.length; ++i) {
            if (lines[i].length > lines[longest].length)
                longest = i
        }
        // Whole characters: a cut never leaves half of a surrogate pair.
        var characters = lines[longest].match(/[\uD800-\uDBFF][\uDC00-\uDFFF]|[\s\S]/g) || []
        var shortened = function (kept) {
            var shown = lines.slice()
            shown[longest] = characters.slice(0, Math.ceil(kept / 2)).join("") + "…"
                    + characters.slice(characters.length - Math.floor(kept / 2)).join("")
            return shown.join("\n")
        }
        // The most characters kept that still fit.
        var low = 0
        var high = characters.length - 1
        while (low < high) {
            var middle = Math.ceil((low + high) / 2)
            if (fits(shortened(middle)))
                low = middle
            else
                high = middle - 1
        }
        shownMessage = shortened(low)
    }

    function runAndClose(action) {
        var shown = generation
        if (typeof action === "function")
            action()
        if (shown === generation)
            close()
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

    contentItem: Item {
        Text {
            id: titleText
            objectName: "dialogTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 80
            text: dialog.title
            font.family: dialog.fontFamily
            font.pixelSize: 22
            font.bold: true
            color: "#f0ecde"
        }

        // Centred (moved by the vertical offset), wide enough that a short sentence keeps its
        // last characters on its line, and kept between the title and the buttons: a word too
        // wide for a line (a folder with no break in it) breaks anywhere, and a message too long
        // for the room is shortened.
        Text {
            id: messageText
            objectName: "dialogMessage"
            readonly property real centredY: (parent.height - height) / 2 - dialog.messageVerticalOffset
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(dialog.messageTop, Math.min(centredY, dialog.messageBottom - height))
            width: 420
            height: Math.min(Math.max(82, implicitHeight), dialog.messageBottom - dialog.messageTop)
            text: dialog.shownMessage
            textFormat: dialog.messageFormat
            font.family: dialog.fontFamily
            font.pixelSize: 18
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            elide: Text.ElideRight
            lineHeight: 1.2
            color: "#f0ecde"
            horizontalAlignment: dialog.messageHorizontalAlignment
            verticalAlignment: Text.AlignVCenter
        }

        // Lays out a candidate of the shown message, unbounded, to see whether it fits.
        Text {
            id: messageMeasure
            visible: false
            width: messageText.width
            textFormat: messageText.textFormat
            font: messageText.font
            wrapMode: messageText.wrapMode
            lineHeight: messageText.lineHeight
        }

        Row {
            id: buttonRow
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 48
            height: 44
            spacing: 86

            Image {
                objectName: "dialogConfirm"
                width: 140
                height: 44
                source: "qrc:/btn_bg_settings_confirm.png"
                opacity: confirmArea.pressed ? 0.7 : confirmArea.containsMouse ? 0.9 : 1.0
                Text {
                    anchors.centerIn: parent
                    text: dialog.confirmTitle
                    font.family: dialog.fontFamily
                    font.pixelSize: 20
                    font.bold: true
                    color: "#f0ecde"
                }
                MouseArea {
                    id: confirmArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.runAndClose(dialog.confirmAction)
                    onDoubleClicked: {}  // never a click on the next message
                }
            }

            Image {
                objectName: "dialogCancel"
                visible: dialog.cancelable
                width: 140
                height: 44
                source: "qrc:/btn_bg_settings_cancel.png"
                opacity: cancelArea.pressed ? 0.7 : cancelArea.containsMouse ? 0.9 : 1.0
                Text {
                    anchors.centerIn: parent
                    text: dialog.cancelTitle
                    font.family: dialog.fontFamily
                    font.pixelSize: 20
                    font.bold: true
                    color: "#22242e"
                }
                MouseArea {
                    id: cancelArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.runAndClose(dialog.cancelAction)
                    onDoubleClicked: {}  // never a click on the next message
                }
            }
        }
    }
}
