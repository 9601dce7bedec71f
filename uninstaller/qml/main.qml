import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import zu.qml.ZuUninstaller 1.0
import zu.datatrack.DataTrackManager 1.0
import "ui"
import "js/File.js" as File
import "js/DataEventId.js" as DataEventId

// The uninstaller's window, in the launcher's look: confirmation, the removal with its
// progress, and the closing message.
Window {
    id: window

    readonly property real kMaxWidth: 1280.0
    readonly property real kMaxHeight: 730.0

    property string $appName: ""
    property string $appNameEn: ""
    property string $gameAppCode: ""
    property string $gameExeName: ""
    property string $gameCompanyName: ""
    property string $gameProductName: ""

    property bool isUninstalling: false
    // The removal has ended, done or stopped by an error: the bar says so instead of the texts
    // of the work under way.
    property bool isFinished: false
    property bool isStopped: false

    readonly property alias uninstaller: uninstaller
    readonly property alias dialog: messageDialog

    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowSystemMenuHint
           | Qt.WindowMinimizeButtonHint | Qt.WindowMaximizeButtonHint
    width: kMaxWidth
    height: kMaxHeight
    minimumWidth: kMaxWidth
    maximumWidth: kMaxWidth
    minimumHeight: kMaxHeight
    maximumHeight: kMaxHeight
    visible: true
    title: qsTr("卸载")
    color: "#0b1826"

    // Replaceable so tests can watch the window ask to quit.
    property var quitHandler: function () { Qt.quit() }

    function quitApplication() {
        Qt.callLater(quitHandler)
    }

    function centre() {
        width = kMaxWidth
        height = kMaxHeight
        x = screen.virtualX + (screen.width / 2 - width / 2)
        y = screen.virtualY + (screen.height / 2 - height / 2)
    }

    function readConfiguration() {
        var config = {}
        try {
            config = JSON.parse(File.read("qrc:/config.json"))
        } catch (e) {
            console.warn("config.json cannot be read: " + e)
        }
        $appName = config.appName || ""
        $appNameEn = config.appNameEn || ""
        $gameAppCode = config.gameAppCode || ""
        $gameExeName = config.gameExeName || ""
        $gameCompanyName = config.gameCompanyName || ""
        $gameProductName = config.gameProductName || ""
    }

    function showDialog(title, msg, confirmTitle, confirmAction, cancelable) {
        messageDialog.show(title, msg, confirmTitle, confirmAction, cancelable)
    }

    function progressText(status, fileName) {
        switch (status) {
        case 1: return qsTr("正在准备卸载...")
        case 2: return qsTr("正在删除用户数据...")
        case 3: return fileName ? qsTr("正在删除：") + fileName : qsTr("正在删除文件...")
        default: return qsTr("正在卸载...")
        }
    }

    function showGameRunning(confirmAction) {
        showDialog(qsTr("错误"), qsTr("检测到游戏正在运行，请先退出游戏后重试。"), qsTr("确定"),
                   confirmAction, false)
    }

    function askToUninstall() {
        showDialog(qsTr("BOSS，真的要离开雾港世界吗？"), qsTr("卸载后，我将无法继续为您提供游戏服务。"),
                   qsTr("确定"), function () {
                       // The game may have been started since the window opened: its files must
                       // not go under it. Its confirm returns to the start, to try again.
                       if (uninstaller.isGameRunning()) {
                           showGameRunning(null)
                           return
                       }
                       ZuDataTrackManager.track(DataEventId.CLICK_START_UNINSTALL)
                       isUninstalling = true
                       uninstaller.uninstall()
                   }, true)
    }

    // The shared window bar has no switch for its close button, which is ignored while the
    // removal runs: it is found once and looks disabled then.
    function findItem(parentItem, name) {
        for (var i = 0; i < parentItem.children.length; ++i) {
            var child = parentItem.children[i]
            var found = child.objectName === name ? child : findItem(child, name)
            if (found)
                return found
        }
        return null
    }
    property Item closeButton: null

    Binding {
        target: window.closeButton
        when: window.closeButton !== null
        property: "enabled"
        value: !window.isUninstalling
    }
    Binding {
        target: window.closeButton
        when: window.closeButton !== null && window.isUninstalling
        property: "opacity"
        value: 0.4
    }

    ZuUninstaller {
        id: uninstaller
        appName: window.$appName
        appNameEn: window.$appNameEn
        gameAppCode: window.$gameAppCode
        gameExeName: window.$gameExeName
        gameCompanyName: window.$gameCompanyName
        gameProductName: window.$gameProductName

        onProgress: {
            progressBar.text = window.progressText(status, curFileName)
            progressBar.value = progress
        }
        onFinish: {
            window.isFinished = true
            progressBar.text = qsTr("卸载完成")
            ZuDataTrackManager.track(DataEventId.UNINSTALL_FINISH, {"result": 1})
            window.showDialog(qsTr("卸载完成"), qsTr("部分文件将在稍后自动删除。"), qsTr("关闭"),
                              function () { uninstaller.quitAndDelSelf() }, false)
        }
        onError: {
            window.isStopped = true
            progressBar.text = qsTr("卸载未完成")
            ZuDataTrackManager.track(DataEventId.UNINSTALL_FINISH, {"result": -1, "fail_reason": msg})
            window.showDialog(qsTr("错误"), msg, qsTr("重试"), function () {
                window.isUninstalling = false
                window.isStopped = false
                progressBar.text = ""
                progressBar.value = 0
            }, false)
        }
    }

    FontLoader { id: mainFont; source: "qrc:/MainFont.ttf" }

    Image {
        anchors.fill: parent
        source: "qrc:/img/bg_win.png"
    }

    Image {
        x: 36
        y: 9
        source: "qrc:/img/logo_morvel.png"
    }

    Image {
        x: 76
        y: 80
        source: "qrc:/img/logo_game.png"
    }

    // Dragging the top strip moves the frameless window.
    MouseArea {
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
        anchors.rightMargin: 30
        anchors.top: parent.top
        anchors.topMargin: 10
        repairVisible: false
        onMinimizeClicked: window.showMinimized()
        onCloseClicked: {
            if (!window.isUninstalling)
                window.quitApplication()
        }
    }

    Item {
        id: controlBar
        objectName: "controlBar"
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: 1280
        height: 156

        Image {
            anchors.fill: parent
            source: "qrc:/img/installController_bg.png"
            fillMode: Image.PreserveAspectCrop
        }

        component BarButton: Image {
            id: button
            property alias text: label.text
            property alias textColor: label.color
            signal clicked()
            width: 200
            height: 56
            opacity: area.pressed ? 0.7 : area.containsMouse ? 0.9 : 1.0
            Text {
                id: label
                anchors.centerIn: parent
                font.family: mainFont.name
                font.pixelSize: 27
                font.weight: Font.DemiBold
            }
            MouseArea {
                id: area
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: button.clicked()
            }
        }

        Item {
            objectName: "idleView"
            anchors.fill: parent
            visible: !window.isUninstalling

            BarButton {
                objectName: "cancelButton"
                anchors.left: parent.left
                anchors.leftMargin: 128
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/img/btn_cancel.png"
                text: qsTr("取消")
                textColor: "#22242e"
                onClicked: window.quitApplication()
            }

            BarButton {
                objectName: "uninstallButton"
                anchors.right: parent.right
                anchors.rightMargin: 128
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/img/btn_uninstall.png"
                text: qsTr("卸载")
                textColor: "#f0ecde"
                onClicked: window.askToUninstall()
            }
        }

        ZuProgressBar {
            id: progressBar
            objectName: "progressBar"
            anchors.left: parent.left
            anchors.leftMargin: 76
            anchors.right: parent.right
            anchors.rightMargin: 76
            anchors.verticalCenter: parent.verticalCenter
            visible: window.isUninstalling
            fontFamily: mainFont.name
            versionText: window.isFinished || window.isStopped ? "" : qsTr("卸载中，请勿关闭！")
        }
    }

    ZuDialog {
        id: messageDialog
        objectName: "messageDialog"
        fontFamily: mainFont.name
    }

    Component.onCompleted: {
        centre()
        closeButton = findItem(windowControlBar, "closeButton")
        readConfiguration()
        if (uninstaller.isGameRunning())
            showGameRunning(function () { window.quitApplication() })
    }
}
