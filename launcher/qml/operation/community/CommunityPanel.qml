import QtQuick 2.15
import "../OperationRequests.js" as Requests

// The column of community icons; hovering one opens its pop-up (QR code or link) beside it.
Item {
    id: panel

    signal linkActivated(string url)

    property var entries: []
    readonly property bool hasEntries: entries.length > 0
    property int selectedIndex: -1
    readonly property alias popup: popup

    readonly property int iconWidth: 60
    readonly property int iconHeight: 40
    readonly property int iconSpacing: 16

    width: 36
    height: entries.length > 0 ? entries.length * iconHeight + (entries.length - 1) * iconSpacing : 0

    function load() {
        Requests.requestCommunity(function (list) {
            // Gone while the request ran: nothing to show it in.
            if (!panel)
                return
            if (list !== null && list.length > 0)
                panel.entries = list
        })
    }

    function iconAt(index) {
        return icons.itemAt(index)
    }

    function anyIconHovered() {
        for (var i = 0; i < icons.count; ++i)
            if (icons.itemAt(i) && icons.itemAt(i).hovered)
                return true
        return false
    }

    // Window coordinate above which the pop-up never reaches, so it leaves the window's own
    // buttons uncovered.
    property real popupTopLimit: 60

    // Right edge 6 px into the icon, centred on it vertically (moved down only as far as needed
    // to stay below popupTopLimit).
    function openPopup(index) {
        var icon = icons.itemAt(index)
        selectedIndex = index
        var at = icon.mapToItem(panel, 0, 0)
        var lowest = panel.mapFromItem(null, 0, popupTopLimit).y
        popup.x = at.x + 6 - popup.width
        popup.y = Math.max(at.y + icon.height / 2 - popup.height / 2, lowest)
        popup.entry = entries[index]
        closeCheck.stop()
        popup.open()
    }

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: panel.iconSpacing

        Repeater {
            id: icons
            model: panel.entries

            delegate: Item {
                id: iconItem
                readonly property bool selected: panel.selectedIndex === index
                readonly property alias hovered: iconArea.containsMouse
                width: panel.iconWidth
                height: panel.iconHeight

                Image {
                    anchors.fill: parent
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    source: iconItem.selected && modelData.selectedIcon ? modelData.selectedIcon
                                                                        : (modelData.icon ? modelData.icon : "")
                }

                MouseArea {
                    id: iconArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (modelData.linkUrl)
                            panel.linkActivated(modelData.linkUrl)
                    }
                    onEntered: panel.openPopup(index)
                    // The pointer may be on its way into the pop-up: decide once it arrived.
                    onExited: closeCheck.restart()
                }
            }
        }
    }

    CommunityPopup {
        id: popup
        onLinkActivated: panel.linkActivated(url)
        onPointerLeft: closeCheck.restart()
        onClosed: panel.selectedIndex = -1
    }

    Timer {
        id: closeCheck
        interval: 50
        repeat: false
        onTriggered: {
            if (!popup.pointerInside && !panel.anyIconHovered())
                popup.close()
        }
    }
}
