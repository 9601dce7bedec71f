import QtQuick 2.15
import "../js/LaunchTexts.js" as LaunchTexts

// The view half of the launch controller: the main button with its state machine, the
// progress bar, the version line and the message dialog. The controller answers the requests
// the button makes.
Item {
    id: controlBar

    // Copies of the controller's state.
    property bool isUpdating: false
    property bool isRepairing: false
    property bool isGameExists: false
    property bool isGameRunning: false

    property bool isUpdateLauncherPage: false
    property bool showStopRepairTip: true
    property bool btnStartGameVisible: true
    property bool btnDownloadGameVisible: false
    property bool btnUpdateGameVisible: false
    property bool btnUpdateLauncherVisible: false
    property bool btnUpdateLauncherEnable: false
    property bool isDownloading: false
    property bool isDownloadPaused: false
    property bool isExtracting: false
    property string currentTaskType: ""
    property bool isButtonProcessing: false
    property string processingText: ""

    property string mainFontFamily: ""
    property string progressFontFamily: ""

    property alias progressText: progressBar.text
    // The one mode the button is in; its text, click and look all follow from it.
    readonly property string mainButtonMode: LaunchTexts.mainButtonMode(controlBar)
    readonly property alias mainButtonText: buttonLabel.text
    readonly property bool mainButtonEnabled: LaunchTexts.mainButtonEnabled(controlBar)
    readonly property alias dialog: messageDialog
    readonly property real barCenterY: 28

    signal pauseRequested()
    signal resumeRequested(string taskType)
    signal downloadRequested()
    signal updateRequested()
    signal startRequested()

    function showDialog(title, msg, confirmTitle, confirmAction, cancelable, cancelTitle,
                        cancelAction, messageFormat, messageVerticalOffset,
                        messageHorizontalAlignment) {
        messageDialog.show(title, msg, confirmTitle, confirmAction, cancelable, cancelTitle,
                           cancelAction, messageFormat, messageVerticalOffset,
                           messageHorizontalAlignment)
    }

    function onUpdateProgress(progress, completedBytes, totalBytes, speed, status, showingMsg) {
        progressBar.value = progress
        progressBar.text = showingMsg
        progressBar.remainingText =
                LaunchTexts.remainingTimeText(status, completedBytes, totalBytes, speed)
        isExtracting = status === 3
        isDownloading = status === 1
        if (!isDownloading)
            isDownloadPaused = false
        // A run that moves bytes (or unpacks them, when everything was already there) has
        // started: the click that asked for it is done.
        if (isDownloading || isExtracting)
            isButtonProcessing = false
    }

    // A paused run has no speed, so no time left to show.
    function clearRemainingTime() {
        progressBar.remainingText = ""
    }

    function resetProgress() {
        onUpdateProgress(1000, 0, 0, 0, 0, "")
    }

    function clearProgress() {
        onUpdateProgress(0, 0, 0, 0, 0, "")
    }

    function onUpdateFinish(type) {
        progressBar.text = ""
        progressBar.remainingText = type === 2 ? qsTr("已下载完成") : qsTr("更新完成")
        progressBar.value = 1000
        isDownloading = false
        isDownloadPaused = false
        isExtracting = false
        currentTaskType = ""
        btnStartGameVisible = true
        btnDownloadGameVisible = false
        btnUpdateGameVisible = false
        btnUpdateLauncherVisible = false
    }

    function onGameVersionChange(curVersion, curVersionId, latestVersion, latestVersionId) {
        versionLine.text = LaunchTexts.versionLineText(curVersion, curVersionId, latestVersion,
                                                       latestVersionId)
    }

    // A click while the previous one is still being checked or started does nothing: the
    // button stays busy until its run reports, stops, or the controller says it is done.
    function clickMainButton() {
        if (isButtonProcessing || !mainButtonEnabled)
            return
        var mode = mainButtonMode
        processingText = buttonLabel.text
        switch (mode) {
        case LaunchTexts.ButtonMode.downloading:
            pauseRequested()
            isDownloadPaused = !isRepairing
            break
        case LaunchTexts.ButtonMode.paused:
            isButtonProcessing = true
            isDownloadPaused = false
            resumeRequested(currentTaskType)
            break
        case LaunchTexts.ButtonMode.updateLauncher:
            isButtonProcessing = true
            currentTaskType = LaunchTexts.RunType.updateLauncher
            resumeRequested(currentTaskType)
            break
        case LaunchTexts.ButtonMode.download:
            isButtonProcessing = true
            currentTaskType = LaunchTexts.RunType.download
            downloadRequested()
            break
        case LaunchTexts.ButtonMode.update:
            isButtonProcessing = true
            currentTaskType = LaunchTexts.RunType.updateGame
            updateRequested()
            break
        default:
            isButtonProcessing = true
            startRequested()
        }
    }

    // The controller's word that the clicked action has been checked and done.
    function endProcessing() {
        isButtonProcessing = false
    }

    onIsUpdatingChanged: if (!isUpdating) isButtonProcessing = false
    onIsUpdateLauncherPageChanged: if (isUpdateLauncherPage) currentTaskType = LaunchTexts.RunType.updateLauncher
    onIsRepairingChanged: {
        if (!isRepairing) {
            isDownloading = false
            isDownloadPaused = false
        }
    }

    UpdateProgressBar {
        id: progressBar
        objectName: "progressBar"
        anchors.left: parent.left
        anchors.leftMargin: 74
        anchors.right: parent.right
        anchors.rightMargin: 270
        y: controlBar.barCenterY + 22
        height: 60
        fontFamily: controlBar.progressFontFamily
        visible: controlBar.isDownloading || controlBar.isDownloadPaused
                 || controlBar.isRepairing || controlBar.isExtracting
    }

    Item {
        id: mainButton
        objectName: "mainButton"
        anchors.right: parent.right
        anchors.rightMargin: 46
        y: controlBar.barCenterY + 14
        width: 200
        height: 56
        enabled: controlBar.mainButtonEnabled
        opacity: enabled ? 1.0 : 0.5

        Image {
            anchors.fill: parent
            source: LaunchTexts.showsPausedLook(controlBar.mainButtonMode, buttonArea.containsMouse,
                                                controlBar.isButtonProcessing)
                    ? "qrc:/btn_download_stopped.png" : "qrc:/btn_start_game.png"
            opacity: buttonArea.pressed ? 0.7 : buttonArea.containsMouse ? 0.9 : 1.0
        }

        Text {
            id: buttonLabel
            objectName: "mainButtonLabel"
            anchors.centerIn: parent
            // Room for the spinner at its left while a click is processed.
            anchors.horizontalCenterOffset: spinner.visible ? 10 : 0
            text: controlBar.isButtonProcessing
                  ? controlBar.processingText
                  : LaunchTexts.mainButtonText(controlBar.mainButtonMode, buttonArea.containsMouse)
            font.family: controlBar.mainFontFamily
            font.pixelSize: 27
            font.weight: Font.DemiBold
            color: "#f5efef"
        }

        // Turns once per 800 ms while a click is being processed, between the background's
        // left ornament and the text.
        Canvas {
            id: spinner
            objectName: "processingSpinner"
            anchors.left: parent.left
            anchors.leftMargin: 22
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            opacity: 0.5
            visible: controlBar.isButtonProcessing
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = "#f3eed5"
                ctx.lineWidth = 2
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 3, 0, 1.8 * Math.PI)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 800
                loops: Animation.Infinite
                running: spinner.visible
            }
        }

        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: controlBar.clickMainButton()
            // The second click of a double click is no second request.
            onDoubleClicked: {}
        }
    }

    Text {
        id: versionLine
        objectName: "versionLine"
        // The versions come from the update server: never read them as markup.
        textFormat: Text.PlainText
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        font.family: controlBar.progressFontFamily
        font.pixelSize: 12
        color: "#9a929d"
    }

    ZuDialog {
        id: messageDialog
        objectName: "messageDialog"
        fontFamily: controlBar.mainFontFamily
    }
}
