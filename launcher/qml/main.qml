import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import Qt.labs.settings 1.0
import Qt.labs.platform 1.1 as Platform
import "ui"
import "js/SupportResolutionList.js" as SupportResolutionList

// The launcher's window. The parts that need the engine's types (launch controller,
// single-instance handler) load through Loaders: a build that lacks one of them still shows
// its window, and the load error is logged.
ApplicationWindow {
    id: window

    readonly property real kMaxWidth: 1280.0
    readonly property real kMaxHeight: 730.0

    property alias $gameSettings: gameSettings
    readonly property var $window: window
    readonly property real $scaleFactor: 1

    readonly property var launchController: launchControllerLoader.item

    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowSystemMenuHint
           | Qt.WindowMinimizeButtonHint | Qt.WindowMaximizeButtonHint
    width: kMaxWidth
    height: kMaxHeight
    minimumWidth: kMaxWidth
    maximumWidth: kMaxWidth
    minimumHeight: kMaxHeight
    maximumHeight: kMaxHeight
    visible: true
    title: qsTr("雾港传说")
    color: "#0b1826"

    function centre() {
        width = kMaxWidth
        height = kMaxHeight
        x = screen.virtualX + (screen.width / 2 - width / 2)
        y = screen.virtualY + (screen.height / 2 - height / 2)
    }

    function trackNamed(eventName, properties) {
        if (launchController)
            launchController.trackNamed(eventName, properties)
    }

    // Flashing the stays-on-top flag lifts the window above others without keeping it there.
    function bringToFront() {
        flags = flags | Qt.WindowStaysOnTopHint
        show()
        flags = flags & ~Qt.WindowStaysOnTopHint
    }

    function showFromTray() {
        bringToFront()
        trayIcon.visible = false
    }

    // Without a system tray a hidden window could not be reached again: minimise instead.
    function hideToTray() {
        if (trayIcon.available) {
            hide()
            trayIcon.visible = true
        } else {
            showMinimized()
        }
    }

    // Replaceable so tests can watch the window ask to quit.
    property var quitHandler: function () { Qt.quit() }

    function quitApplication() {
        Qt.callLater(quitHandler)
    }

    Settings {
        id: gameSettings
        category: "GameSettings"
        property string resolution: SupportResolutionList.kSupportResolution[0]
        property bool fullscreen: true
    }

    FontLoader { id: mainFont; source: "qrc:/MainFont.ttf" }
    FontLoader { id: progressFont; source: "qrc:/SourceHanSansSC-Normal.ttf" }

    Image {
        anchors.fill: parent
        source: "qrc:/bg_win.png"
    }

    Image {
        x: 36
        y: 9
        source: "qrc:/logo_morvel.png"
    }

    Image {
        x: 76
        y: 80
        source: "qrc:/logo_game.png"
    }

    // Dragging the top strip moves the frameless window.
    MouseArea {
        id: dragStrip
        anchors.left: parent.left
        anchors.right: windowControlBar.left
        anchors.top: parent.top
        height: 90
        acceptedButtons: Qt.LeftButton
        property point pressPosition
        onPressed: pressPosition = Qt.point(mouse.x, mouse.y)
        onPositionChanged: {
            window.x += mouse.x - pressPosition.x
            window.y += mouse.y - pressPosition.y
        }
    }

    WindowControlBar {
        id: windowControlBar
        objectName: "windowControlBar"
        anchors.right: parent.right
        anchors.rightMargin: 40
        anchors.top: parent.top
        anchors.topMargin: 10
        // Hidden while a repair runs too, so no second repair starts over the first, while the
        // main button's action is checked, which may turn into an update of the same files, and
        // while the game runs and holds them (without a tray the window is only minimised).
        repairVisible: launchController !== null && launchController.isGameExists
                       && !launchController.isGameRunning
                       && !launchController.isUpdating && !launchController.isRepairing
                       && !launchController.isUpdateLauncherPage
                       && !launchController.controlBar.isButtonProcessing
        onRepairClicked: {
            if (launchController)
                launchController.openRepairDialog()
        }
        onMinimizeClicked: {
            if (launchController && launchController.isGameRunning)
                hideToTray()
            else
                window.showMinimized()
        }
        onCloseClicked: {
            if (launchController && launchController.isUpdating)
                launchController.confirmExit()
            else
                quitApplication()
        }
    }

    Loader {
        id: launchControllerLoader
        objectName: "launchControllerLoader"
        anchors.left: parent.left
        anchors.leftMargin: 480
        anchors.top: parent.top
        anchors.topMargin: 552
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        source: "qrc:/ui/LaunchController.qml"
        onLoaded: {
            item.mainFontFamily = Qt.binding(function () { return mainFont.name })
            item.progressFontFamily = Qt.binding(function () { return progressFont.name })
        }
    }

    Connections {
        target: launchController
        ignoreUnknownSignals: true
        function onHideToTrayRequested() { window.hideToTray() }
        function onShowFromTrayRequested() { window.showFromTray() }
        function onQuitRequested() { window.quitApplication() }
    }

    // The operation panels (community, banners, news) lie over the whole window. Built after
    // the window's first frame and in the background, so the window shows at once.
    Loader {
        id: operationLayer
        objectName: "operationLayer"
        anchors.fill: parent
        active: false
        asynchronous: true
        source: "qrc:/operation/OperationController.qml"
        onLoaded: item.mainFontFamily = Qt.binding(function () { return mainFont.name })
    }

    Loader {
        id: windowServicesLoader
        source: "qrc:/ui/WindowServices.qml"
    }

    Connections {
        target: windowServicesLoader.item
        ignoreUnknownSignals: true
        function onActivationRequested() {
            window.visibility = Window.Windowed
            window.raise()
            window.requestActivate()
            window.bringToFront()
        }
    }

    Platform.SystemTrayIcon {
        id: trayIcon
        visible: false
        icon.source: "qrc:/icon.ico"
        tooltip: window.title
        menu: Platform.Menu {
            Platform.MenuItem {
                text: qsTr("退出游戏")
                onTriggered: window.quitHandler()
            }
        }
        onActivated: function (reason) {
            if (reason === Platform.SystemTrayIcon.Trigger
                    || reason === Platform.SystemTrayIcon.DoubleClick)
                window.showFromTray()
        }
    }

    Component.onCompleted: {
        if (windowServicesLoader.item)
            windowServicesLoader.item.startListening()
        centre()
        trackNamed("LAUNCHER_RUNNING_FINISH")
    }

    onFrameSwapped: {
        if (!operationLayer.active)
            operationLayer.active = true
    }

    Component.onDestruction: {
        if (windowServicesLoader.item)
            windowServicesLoader.item.stop()
    }
}
