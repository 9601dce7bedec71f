import QtQuick 2.15
import "../OperationRequests.js" as Requests

// The banner carousel: pictures that wrap at both ends (a copy of the last banner before the
// first and of the first after the last), moved by a timer, arrows, dots or a swipe.
Item {
    id: carousel

    signal linkActivated(string url)

    // The switch lets this panel show; it shows only while a banner's window holds.
    property bool shown: false
    property var banners: []
    // The list's model: last, every banner, first.
    property var slides: []
    // Index into slides of the picture in view; 1 is the first banner.
    property int position: 1
    // Index into banners of the banner marked current (the active dot).
    property int current: 0
    property bool blocked: false
    property int autoInterval: 5000
    property int moveDuration: 500
    // Timer ticks so far (tests).
    property int ticks: 0

    readonly property int count: banners.length
    readonly property bool moving: slide.running || list.moving || jumpLater.running
    readonly property bool hovered: hover.hovered
    readonly property alias autoTimer: autoTimer

    width: 512
    height: 272
    visible: shown && count > 0

    function load() {
        autoTimer.stop()
        Requests.requestBanners(function (list) {
            // Gone while the request ran: nothing to show it in.
            if (!carousel)
                return
            // A failed request keeps the banners in view turning.
            if (list === null) {
                if (carousel.count > 0 && !carousel.hovered)
                    autoTimer.restart()
                return
            }
            carousel.setBanners(Requests.keepBanners(list, new Date()))
        })
    }

    function setBanners(kept) {
        jumpLater.stop()
        slide.stop()
        banners = kept
        slides = kept.length > 0 ? [kept[kept.length - 1]].concat(kept).concat([kept[0]]) : []
        current = 0
        if (kept.length > 0)
            jumpTo(1)
        autoTimer.restart()
    }

    function jumpTo(index) {
        slide.stop()
        list.forceLayout()
        list.contentX = list.originX + index * list.width
        position = index
    }

    function moveTo(index) {
        slide.stop()
        slide.from = list.contentX
        slide.to = list.originX + index * list.width
        position = index
        slide.start()
    }

    // Moves to `index` (a copy at an end), then jumps to the real picture `landing`.
    function moveThenJump(index, landing) {
        moveTo(index)
        jumpLater.landing = landing
        jumpLater.restart()
    }

    function advance() {
        if (count >= 2) {
            var next = position + 1
            if (next >= slides.length - 1) {
                current = 0
                moveThenJump(slides.length - 1, 1)
            } else {
                current = next - 1
                moveTo(next)
            }
        }
        // A window that has closed since the last request: ask the server again. A lone banner
        // stands still but must not outlive its window either.
        if (Requests.keepBanners(banners, new Date()).length < count)
            load()
    }

    function step(delta) {
        if (moving || blocked || count < 2)
            return
        autoTimer.stop()
        var target = position + delta
        if (target <= 0) {
            current = count - 1
            moveThenJump(0, slides.length - 2)
        } else if (target >= slides.length - 1) {
            current = 0
            moveThenJump(slides.length - 1, 1)
        } else {
            current = target - 1
            moveTo(target)
        }
        blocked = true
        unblock.restart()
    }

    function showBanner(index) {
        if (moving || blocked || index === current)
            return
        if (index === 0 && position > 2) {
            current = 0
            moveThenJump(slides.length - 1, 1)
        } else {
            current = index
            moveTo(index + 1)
        }
        autoTimer.restart()
    }

    Timer {
        id: autoTimer
        interval: carousel.autoInterval
        repeat: true
        onTriggered: {
            carousel.ticks += 1
            carousel.advance()
        }
    }

    Timer {
        id: jumpLater
        property int landing: 1
        interval: carousel.moveDuration
        onTriggered: carousel.jumpTo(landing)
    }

    Timer {
        id: unblock
        interval: 600
        onTriggered: {
            carousel.blocked = false
            if (!carousel.hovered)
                autoTimer.restart()
        }
    }

    NumberAnimation {
        id: slide
        target: list
        property: "contentX"
        duration: carousel.moveDuration
        easing.type: Easing.InOutQuad
    }

    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (hovered)
                autoTimer.stop()
            else if (!carousel.blocked)
                autoTimer.restart()
        }
    }

    ListView {
        id: list
        objectName: "bannerList"
        x: (carousel.width - 490) / 2
        y: (carousel.height - 246) / 2 - 4
        width: 490
        height: 246
        clip: true
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        boundsBehavior: Flickable.StopAtBounds
        maximumFlickVelocity: 75
        interactive: !carousel.blocked && carousel.count > 1
        model: carousel.slides

        onMovementStarted: autoTimer.stop()
        onMovementEnded: {
            var index = Math.round((contentX - originX) / width)
            if (index <= 0) {
                carousel.current = carousel.count - 1
                carousel.jumpTo(carousel.slides.length - 2)
            } else if (index >= carousel.slides.length - 1) {
                carousel.current = 0
                carousel.jumpTo(1)
            } else {
                carousel.current = index - 1
                carousel.jumpTo(index)
            }
            if (!carousel.hovered)
                autoTimer.restart()
        }

        delegate: Item {
            width: list.width
            height: list.height

            Image {
                anchors.fill: parent
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                source: modelData.image ? modelData.image : ""
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: modelData.targetUrl ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: {
                    if (modelData.targetUrl)
                        carousel.linkActivated(modelData.targetUrl)
                }
            }
        }
    }

    Image {
        x: list.x
        y: list.y + list.height - height
        width: list.width
        height: 69
        source: "qrc:/operation/img/indicator_bg.png"
    }

    Row {
        id: dots
        objectName: "bannerDots"
        anchors.horizontalCenter: list.horizontalCenter
        y: list.y + list.height - 6 - height
        spacing: 9

        Repeater {
            model: carousel.count
            delegate: Image {
                objectName: "bannerDot" + index
                width: 18
                height: 10
                source: index === carousel.current ? "qrc:/operation/img/indicator_active.png"
                                                   : "qrc:/operation/img/indicator_no_active.png"
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: carousel.showBanner(index)
                }
            }
        }
    }

    Image {
        anchors.fill: parent
        source: "qrc:/operation/img/banner_mask.png"
    }

    Image {
        id: leftArrow
        objectName: "bannerLeftArrow"
        x: 10
        anchors.verticalCenter: list.verticalCenter
        width: 26
        height: 32
        source: "qrc:/operation/img/arrow_left.png"
        visible: carousel.count >= 2
        opacity: carousel.hovered ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        MouseArea {
            anchors.fill: parent
            enabled: leftArrow.opacity > 0
            cursorShape: Qt.PointingHandCursor
            onClicked: carousel.step(-1)
        }
    }

    Image {
        id: rightArrow
        objectName: "bannerRightArrow"
        x: carousel.width - 10 - width
        anchors.verticalCenter: list.verticalCenter
        width: 26
        height: 32
        source: "qrc:/operation/img/arrow_right.png"
        visible: carousel.count >= 2
        opacity: carousel.hovered ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        MouseArea {
            anchors.fill: parent
            enabled: rightArrow.opacity > 0
            cursorShape: Qt.PointingHandCursor
            onClicked: carousel.step(1)
        }
    }
}
