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

                // The selected name is painted through the tab mask: drawn on a canvas, then
                // the mask kept only where the glyphs are. A canvas needs no shader, so this also
                // works where the scene graph renders in software.
                Canvas {
                    id: maskedName
                    objectName: "maskedTabName"
                    readonly property string maskSource: "qrc:/operation/img/text_mask.png"
                    readonly property string label: String(modelData.name)
                    readonly property string family: box.fontFamily
                    anchors.fill: parent
                    visible: tab.selected

                    onLabelChanged: requestPaint()
                    onFamilyChanged: requestPaint()
                    onVisibleChanged: {
                        if (visible)
                            requestPaint()
                    }
                    onImageLoaded: requestPaint()
                    Component.onCompleted: loadImage(maskSource)

                    FontMetrics {
                        id: nameMetrics
                        font: tabText.font
                    }

                    // `text`, cut with an ellipsis to fit `room` pixels in the context's font.
                    function fitted(context, text, room) {
                        if (context.measureText(text).width <= room)
                            return text
                        var cut = text
                        while (cut.length > 1 && context.measureText(cut + "\u2026").width > room)
                            cut = cut.substring(0, cut.length - 1)
                        return cut + "\u2026"
                    }

                    onPaint: {
                        var context = getContext("2d")
                        context.reset()
                        // Weights on QFont's scale: 63 is demi-bold.
                        context.font = "63 20px " + (family ? "\"" + family + "\"" : "sans-serif")
                        context.textAlign = "center"
                        context.textBaseline = "alphabetic"
                        context.fillStyle = tabText.color
                        // Centred 20 px left of the tab's middle, as the other tabs' names.
                        // The baseline where a vertically centred Text puts it, so the name
                        // stands level with the names beside it.
                        var baseline = (height - nameMetrics.height) / 2 + nameMetrics.ascent
                        context.fillText(fitted(context, label, width - 40), width / 2 - 20, baseline)
                        if (isImageLoaded(maskSource)) {
                            context.globalCompositeOperation = "source-in"
                            context.drawImage(maskSource, 0, 0, width, height)
                        }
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
