import QtQuick 2.15
import "OperationRequests.js" as Requests
import "community"
import "banner"
import "news"

// The publisher's panels over the launcher's background: community icons (top right), banner
// carousel (left) and news box (bottom left). The content server's switch says which show;
// every panel loads its content at start whether shown or not.
Item {
    id: root

    // $clientConfig (or a stand-in with operationHost, cmsCode and cochannelId).
    property var clientConfig: typeof $clientConfig !== "undefined" ? $clientConfig : null
    property string mainFontFamily: ""
    property var switchState: Requests.closedSwitch()
    // The switch request has ended, whatever its result.
    property bool switchAnswered: false
    // Replaceable so tests can watch the links that would open.
    property var openUrlHandler: function (url) { Qt.openUrlExternally(url) }

    readonly property alias community: communityPanel
    readonly property alias banner: bannerCarousel
    readonly property alias news: newsBox

    function shows(name) {
        return switchState[name] === 1
    }

    // Opens absolute web links only; anything else from the server is logged and dropped.
    function openLink(url) {
        if (!url)
            return
        if (!Requests.isOpenableLink(url)) {
            console.warn("Operation link refused: " + url)
            return
        }
        openUrlHandler(url)
    }

    CommunityPanel {
        id: communityPanel
        objectName: "communityPanel"
        anchors.right: parent.right
        anchors.rightMargin: 32
        anchors.top: parent.top
        anchors.topMargin: 110
        visible: root.shows("community") && hasEntries
        onLinkActivated: root.openLink(url)
    }

    BannerCarousel {
        id: bannerCarousel
        objectName: "bannerCarousel"
        x: 34
        y: 228
        shown: root.shows("banner")
        onLinkActivated: root.openLink(url)
    }

    NewsBox {
        id: newsBox
        objectName: "newsBox"
        x: 42
        y: 508
        fontFamily: root.mainFontFamily
        visible: root.shows("information") && hasTabs
        // Drawn once into a texture: the window repaints around it at every frame of the
        // progress animation, and its text is costly to draw again each time.
        layer.enabled: true
        onLinkActivated: root.openLink(url)
    }

    Component.onCompleted: {
        Requests.init(clientConfig)
        Requests.requestSwitch(function (state) {
            // Gone while the request ran: nothing to show it in.
            if (!root)
                return
            if (state !== null)
                root.switchState = state
            root.switchAnswered = true
        })
        communityPanel.load()
        bannerCarousel.load()
        newsBox.load()
    }
}
