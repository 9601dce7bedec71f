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

    function clickMainButton() {
        if (isButtonProcessing || !mainButtonEnabled)
            return
        processingText = buttonLabel.text
        if (btnDownloadGameVisible || btnUpdateGameVisible)
            isButtonProcessing = true
        if (isDownloading && !isDownloadPaused) {
            pauseRequested()
            isDownloadPaused = !isRepairing
        } else if (isDownloadPaused) {
            isDownloadPaused = false
            resumeRequested(currentTaskType)
        } else if (isUpdateLauncherPage || (btnUpdateLauncherVisible && btnUpdateLauncherEnable)) {
            currentTaskType = "updateLauncher"
            resumeRequested(currentTaskType)
        } else if (btnDownloadGameVisible) {
            currentTaskType = "download"
            downloadRequested()
        } else if (btnUpdateGameVisible) {
            currentTaskType = "updateGame"
            updateRequested()
        } else {
            startRequested()
        }
    }

    onIsDownloadingChanged: if (isDownloading) isButtonProcessing = false
    // A resumed run whose files were all in place goes straight to unpacking; the clicked text
    // ("已暂停") must not stay on the button then.
    onIsExtractingChanged: if (isExtracting) isButtonProcessing = false
    onIsUpdatingChanged: if (!isUpdating) isButtonProcessing = false
    onIsUpdateLauncherPageChanged: if (isUpdateLauncherPage) currentTaskType = "updateLauncher"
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
            source: buttonLabel.text === qsTr("已暂停") ? "qrc:/btn_download_stopped.png"
                                                        : "qrc:/btn_start_game.png"
            opacity: buttonArea.pressed ? 0.7 : buttonArea.containsMouse ? 0.9 : 1.0
        }

        Text {
            id: buttonLabel
            objectName: "mainButtonLabel"
            anchors.centerIn: parent
            text: LaunchTexts.mainButtonText({
                isButtonProcessing: controlBar.isButtonProcessing,
                processingText: controlBar.processingText,
                isDownloading: controlBar.isDownloading,
                isDownloadPaused: controlBar.isDownloadPaused,
                hovered: buttonArea.containsMouse,
                isUpdateLauncherPage: controlBar.isUpdateLauncherPage,
                btnUpdateLauncherVisible: controlBar.btnUpdateLauncherVisible,
                btnUpdateLauncherEnable: controlBar.btnUpdateLauncherEnable,
                btnDownloadGameVisible: controlBar.btnDownloadGameVisible,
                btnUpdateGameVisible: controlBar.btnUpdateGameVisible
            })
            font.family: controlBar.mainFontFamily
            font.pixelSize: 27
            font.weight: Font.DemiBold
            color: "#f5efef"
        }

        // Turns once per 800 ms while a click is being processed.
        Canvas {
            id: spinner
            objectName: "processingSpinner"
            anchors.left: parent.left
            anchors.leftMargin: 14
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
