import QtQuick 2.15
import "../OperationRequests.js" as Requests

// The news box: one tab per enabled news label, each with its own paged list of articles.
Item {
    id: box

    signal linkActivated(string url)

    property var tabs: []
    property int selectedTab: 0
    property string fontFamily: ""
    readonly property bool hasTabs: tabs.length > 0

    width: 493
    height: 172

    function load() {
        Requests.requestNewsTabs(function (list) {
            // Gone while the request ran: nothing to show it in.
            if (!box)
                return
            if (list !== null && list.length > 0) {
                box.selectedTab = 0
                box.tabs = list
            }
        })
    }

    // The list of tab `index` (tests).
    function listAt(index) {
        return lists.itemAt(index)
    }

    Image {
        anchors.fill: parent
        source: "qrc:/operation/img/news_container_bg.png"
    }

    Row {
        id: tabRow
        x: 12
        y: 0
        spacing: 2

        Repeater {
            id: tabButtons
            model: box.tabs

            delegate: Item {
                id: tab
                readonly property bool selected: index === box.selectedTab
                width: 112
                height: 38

                Text {
                    id: tabText
                    anchors.fill: parent
                    // Centred 20 px left of the tab's middle.
                    rightPadding: 40
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    font.family: box.fontFamily
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: "#f3eed5"
                    opacity: tab.selected ? 1 : 0.6
                    visible: !tab.selected
                    text: modelData.name
                }

                // The selected name in the gold of the tab mask, light above and deep below,
                // drawn without shaders: shader effects spoil whole frames where the scene
                // graph cannot run them (software rendering, some OpenGL drivers).
                Text {
                    id: goldTop
                    anchors.fill: parent
                    visible: tab.selected
                    rightPadding: 40
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    font: tabText.font
                    color: "#fff4ce"
                    text: modelData.name
                }

                Item {
                    visible: tab.selected
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: parent.height / 2
                    clip: true

                    Text {
                        anchors.bottom: parent.bottom
                        width: goldTop.width
                        height: goldTop.height
                        rightPadding: 40
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        font: tabText.font
                        color: "#e8a442"
                        text: modelData.name
                    }
                }

                Image {
                    visible: tab.selected
                    x: (parent.width - width) / 2 - 20
                    y: parent.height - 3
                    width: 36
                    height: 6
                    source: "qrc:/operation/img/tag_footer.png"
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: box.selectedTab = index
                }
            }
        }
    }

    Repeater {
        id: lists
        model: box.tabs

        delegate: NewsList {
            x: 14
            y: 38 + 8
            width: box.width - 28
            height: 126
            tabId: modelData.id
            visible: index === box.selectedTab
            onLinkActivated: box.linkActivated(url)
        }
    }
}
