import QtQuick 2.15
import Qt.labs.settings 1.0
import zu.qml.GameRunner 1.0
import zu.qml.ZuUpdater 1.0
import zu.qml.ZuLauncherUpdater 1.0
import zu.qml.GameConfigManager 1.0
import zu.datatrack.DataTrackManager 1.0
import zu.datatrack.DataEventId 1.0
import "../js/UpdateManager.js" as UpdateManager
import "../js/LaunchTexts.js" as LaunchTexts

// The launch controller: the flows behind the main button (download, update, pause, resume,
// launcher update, start) and the engine objects that do the work.
Item {
    id: controller

    property bool isUpdating: false
    property bool isUpdatingLauncher: false
    property bool isRepairing: false
    property bool isGameExists: false
    property bool isGameRunning: false
    property string latestGameVersion: " - "
    property string latestGameVersionId: ""
    readonly property string defaultGameVersion: "0.0.0"
    property string launcherAppUrl: ""
    property string down_type: ""
    property real pauseTimestamp: 0

    property string mainFontFamily: ""
    property string progressFontFamily: ""

    readonly property alias controlBar: controlBar
    readonly property alias versionSettings: versionSettings
    readonly property bool isUpdateLauncherPage: controlBar.isUpdateLauncherPage

    // Asked of the window, which owns the tray.
    signal hideToTrayRequested()
    signal showFromTrayRequested()
    signal quitRequested()

    function track(eventId, properties) {
        if (properties === undefined)
            ZuDataTrackManager.track(eventId)
        else
            ZuDataTrackManager.track(eventId, properties)
    }

    // For the window, which leaves the engine's modules to the controller.
    function trackNamed(eventName, properties) {
        track(ZuDataEventId[eventName], properties)
    }

    function currentGameVersion() {
        return versionSettings.gameVersion ? versionSettings.gameVersion : defaultGameVersion
    }

    function failReason(code) {
        return code === -1 ? "网络错误" : "接口返回错误"
    }

    function showNetworkError() {
        controlBar.showDialog(qsTr("错误"), qsTr("网络错误，请重试。"), qsTr("确定"))
    }

    function showButtons(start, download, update) {
        controlBar.btnStartGameVisible = start
        controlBar.btnDownloadGameVisible = download
        controlBar.btnUpdateGameVisible = update
    }

    // --- requests ---------------------------------------------------------------------------

    function queryGameVersion(shouldShowErr, type, callback) {
        UpdateManager.queryUpdateManifest($clientConfig.gameId, currentGameVersion(),
                                          versionSettings.gameVersionId,
                                          function (latestVer, latestVerId, code) {
            if (code < 0) {
                track(ZuDataEventId.REQUEST_VERSION_MANIFEST,
                      {"result": -1, "type": type, "fail_reason": failReason(code)})
                if (shouldShowErr)
                    showNetworkError()
            } else {
                track(ZuDataEventId.REQUEST_VERSION_MANIFEST, {"result": 1, "type": type})
                latestGameVersion = latestVer
                latestGameVersionId = latestVerId
                if (isGameExists)
                    controlBar.onGameVersionChange(versionSettings.gameVersion,
                                                   versionSettings.gameVersionId,
                                                   latestGameVersion, latestGameVersionId)
            }
            callback(latestGameVersion, code)
        })
    }

    function queryPackageList(runType, callback) {
        UpdateManager.queryUpdatePackageManifest($clientConfig.gameId, currentGameVersion(),
                                                 latestGameVersion,
                                                 function (code, hosts, fileList, hotVersionId) {
            if (code < 0) {
                track(ZuDataEventId.REQUEST_PROJECT_MANIFEST,
                      {"result": -1, "type": runType, "fail_reason": failReason(code)})
                showNetworkError()
            } else {
                track(ZuDataEventId.REQUEST_PROJECT_MANIFEST, {"result": 1, "type": runType})
            }
            callback(code, hosts, fileList, hotVersionId)
        })
    }

    function queryLauncherManifest(attemptsLeft) {
        UpdateManager.queryLauncherUpdateManifest($clientConfig.gameId,
                                                  function (code, pkgForceUpdate, appUrl) {
            if (code < 0 && attemptsLeft > 1) {
                queryLauncherManifest(attemptsLeft - 1)
                return
            }
            if (code < 0) {
                track(ZuDataEventId.REQUEST_VERSION_MANIFEST,
                      {"result": -1, "type": "启动器更新", "fail_reason": failReason(code)})
                silentVersionCheck()
                return
            }
            track(ZuDataEventId.REQUEST_VERSION_MANIFEST, {"result": 1, "type": "启动器更新"})
            if (pkgForceUpdate)
                offerLauncherUpdate(appUrl)
            else
                silentVersionCheck()
        })
    }

    function silentVersionCheck() {
        queryGameVersion(false, "游戏下载", function (latestVersion, code) {
            if (code > 0 && isGameExists)
                showButtons(false, false, true)
        })
    }

    // --- flows ------------------------------------------------------------------------------

    function offerLauncherUpdate(appUrl) {
        track(ZuDataEventId.LAUNCHER_UPDATE_PAGE_SHOW)
        controlBar.showDialog(qsTr("更新"), qsTr("发现新版本，您需要更新程序才能继续使用。"),
                              qsTr("确认"), function () {
            track(ZuDataEventId.LAUNCHER_UPDATE_CLICK)
            isUpdatingLauncher = true
            isUpdating = true
            controlBar.btnUpdateLauncherVisible = true
            showButtons(false, false, false)
            controlBar.isUpdateLauncherPage = true
            launcherAppUrl = appUrl
            launcherUpdater.update(appUrl)
        }, false)
    }

    function download() {
        track(ZuDataEventId.CLICK_START_DOWNLOAD, {"download_type": "游戏下载"})
        controlBar.progressText = qsTr("请求中……")
        isUpdating = true
        queryGameVersion(true, "游戏下载", function (latestVersion, code) {
            if (code < 0) {
                isUpdating = false
                controlBar.resetProgress()
                return
            }
            queryPackageList("游戏下载", function (code, hosts, fileList, hotVersionId) {
                if (code < 0) {
                    isUpdating = false
                    controlBar.resetProgress()
                    return
                }
                latestGameVersionId = hotVersionId
                updater.type = 2
                updater.downloadGame(hosts, fileList)
                down_type = "游戏下载"
            })
        })
    }

    function updateGame() {
        if (isUpdating) {
            console.log("isUpdating is true,  please wait")
            return
        }
        track(ZuDataEventId.CLICK_START_DOWNLOAD, {"download_type": "游戏冷更"})
        isUpdating = true
        controlBar.progressText = qsTr("请求中……")
        queryGameVersion(true, "游戏冷更", function (latestVersion, code) {
            if (code > 0) {
                runUpdate()
                return
            }
            isUpdating = false
            controlBar.resetProgress()
            if (code === 0)
                showButtons(true, false, false)
        })
    }

    function runUpdate() {
        isUpdating = true
        queryPackageList("游戏冷更", function (code, hosts, fileList, hotVersionId) {
            if (code < 0) {
                isUpdating = false
                controlBar.resetProgress()
                return
            }
            latestGameVersionId = hotVersionId
            updater.type = 1
            down_type = "游戏冷更"
            updater.updatePkgList(down_type, hosts, fileList)
        })
    }

    function startGame() {
        controlBar.progressText = qsTr("正在检查更新...")
        queryGameVersion(true, "游戏下载", function (latestVersion, code) {
            if (code > 0) {
                isUpdating = true
                controlBar.currentTaskType = "updateGame"
                showButtons(false, false, true)
                runUpdate()
                return
            }
            if (code === 0) {
                var fullscreen = $gameSettings.fullscreen
                var resolution = $gameSettings.resolution
                track(ZuDataEventId.CLICK_START_GAME, {"fullscreen": fullscreen ? 1 : -1,
                                                       "resolution": resolution,
                                                       "type": down_type})
                gameRunner.startGame(fullscreen, resolution, resolution === "nonsupport")
            }
            controlBar.progressText = ""
        })
    }

    function pause() {
        if (isRepairing) {
            if (controlBar.showStopRepairTip) {
                controlBar.showDialog(qsTr("提示"), qsTr("是否终止修复？"), qsTr("确认"), function () {
                    if (!isRepairing)
                        return
                    isUpdating = false
                    isRepairing = false
                    repairUpdater.pause()
                    controlBar.resetProgress()
                    track(ZuDataEventId.GAME_DOWNLOAD_STATE,
                          {"choose_status": "下载暂停", "type": down_type})
                }, true, qsTr("取消"))
            } else {
                repairUpdater.pause()
            }
        } else if (isUpdatingLauncher) {
            isUpdating = false
            isUpdatingLauncher = false
            controlBar.btnUpdateLauncherVisible = true
            controlBar.btnUpdateLauncherEnable = true
            launcherUpdater.cancel()
            track(ZuDataEventId.LAUNCHER_DOWNLOAD_STATE, {"choose_status": "下载暂停"})
        } else {
            isUpdating = false
            updater.pause()
            track(ZuDataEventId.GAME_DOWNLOAD_STATE, {"choose_status": "下载暂停", "type": down_type})
        }
        pauseTimestamp = Date.now()
        controlBar.progressText = controlBar.progressText.replace("下载中", "暂停中")
    }

    function resume(taskType) {
        var pauseSecond = LaunchTexts.pauseSeconds(Date.now(), pauseTimestamp)
        if (taskType === "download") {
            track(ZuDataEventId.GAME_DOWNLOAD_STATE, {"choose_status": "下载恢复",
                                                      "pause_second": pauseSecond,
                                                      "type": down_type})
            download()
        } else if (taskType === "updateGame") {
            track(ZuDataEventId.GAME_DOWNLOAD_STATE, {"choose_status": "下载恢复",
                                                      "pause_second": pauseSecond,
                                                      "type": down_type})
            updateGame()
        } else if (taskType === "updateLauncher") {
            isUpdating = true
            isUpdatingLauncher = true
            launcherUpdater.update(launcherAppUrl)
            controlBar.btnUpdateLauncherEnable = false
            track(ZuDataEventId.LAUNCHER_DOWNLOAD_STATE, {"choose_status": "下载恢复",
                                                          "pause_second": pauseSecond})
        }
    }

    // Closing while an update runs: pause it (a repair without its own question), then quit.
    function confirmExit() {
        track(ZuDataEventId.EXIT_CONFIRM_PAGE_SHOW, {"type": down_type})
        controlBar.showDialog(qsTr("提示"), qsTr("游戏正在更新，是否确定退出启动器？"), qsTr("确认"),
                              function () {
            controlBar.showStopRepairTip = false
            pause()
            track(ZuDataEventId.EXIT_CONFIRM_PAGE_SELECT, {"close_result": "退出启动器",
                                                           "type": down_type})
            exitTimer.start()
        }, true, qsTr("取消"), function () {
            track(ZuDataEventId.EXIT_CONFIRM_PAGE_SELECT, {"close_result": "取消",
                                                           "type": down_type})
        }, Text.RichText)
    }

    function onEngineProgress(progress, completedBytes, totalBytes, speed, status, unpackPercent) {
        if (!isUpdating)
            return
        var text = UpdateManager.makeUpdateShowMessage(status, completedBytes, totalBytes, speed,
                                                       unpackPercent)
        controlBar.onUpdateProgress(progress, completedBytes, totalBytes, speed, status, text)
    }

    Timer {
        id: exitTimer
        interval: 200
        onTriggered: controller.quitRequested()
    }

    // --- engine objects ---------------------------------------------------------------------

    Settings {
        id: versionSettings
        property string gameVersion: ""
        property string gameVersionId: ""
    }

    GameRunner {
        id: gameRunner
        objectName: "gameRunner"
        onGameStart: {
            track(ZuDataEventId.RESULT_START_GAME, {"result": 1, "type": controller.down_type})
            controller.hideToTrayRequested()
            controller.isGameRunning = true
        }
        onGameClose: {
            controller.showFromTrayRequested()
            controller.isGameRunning = false
        }
        onFailure: function (msg) {
            track(ZuDataEventId.RESULT_START_GAME, {"result": -1, "fail_reason": msg,
                                                    "type": controller.down_type})
            controlBar.showDialog(qsTr("启动失败"), msg, qsTr("确认"))
        }
    }

    ZuUpdater {
        id: updater
        objectName: "updater"
        // 0 launcher update, 1 game update, 2 game download.
        property int type: 0
        onProgressChanged: function (progress, completedBytes, totalBytes, speed, status) {
            onEngineProgress(progress, completedBytes, totalBytes, speed, status,
                             Math.max(0, progress - 900))
        }
        onFinished: {
            controller.isUpdating = false
            versionSettings.gameVersion = controller.latestGameVersion
            versionSettings.gameVersionId = controller.latestGameVersionId
            // Written through at once: the installed version must survive a launcher that is
            // ended right after the install, or the next start would download the game again.
            versionSettings.setValue("gameVersion", versionSettings.gameVersion)
            versionSettings.setValue("gameVersionId", versionSettings.gameVersionId)
            versionSettings.sync()
            controlBar.onGameVersionChange(versionSettings.gameVersion,
                                           versionSettings.gameVersionId, "", "")
            controller.isGameExists = gameRunner.gameExists()
            controlBar.onUpdateFinish(updater.type)
            if (controller.isGameExists) {
                gameConfig.adjustGameChannelInfo()
                gameConfig.syncTrackingIdFile()
            }
        }
        onFailure: function (code, msg) {
            controller.isUpdating = false
            controlBar.clearProgress()
            controlBar.showDialog(qsTr("错误"), msg, qsTr("确定"))
        }
    }

    // The repair's re-download; the repair flows that drive it open from the repair button.
    ZuUpdater {
        id: repairUpdater
        objectName: "repairUpdater"
        onProgressChanged: function (progress, completedBytes, totalBytes, speed, status) {
            onEngineProgress(progress, completedBytes, totalBytes, speed, status,
                             Math.max(0, progress - 900))
        }
    }

    ZuLauncherUpdater {
        id: launcherUpdater
        objectName: "launcherUpdater"
        onProgressChanged: function (progress, completedBytes, totalBytes, speed, status) {
            onEngineProgress(progress, completedBytes, totalBytes, speed, status, 0)
        }
        onFinished: function (installPath) {
            controller.isUpdating = false
            controller.isUpdatingLauncher = false
            controlBar.resetProgress()
            controlBar.showDialog(qsTr("提示"), qsTr("需要重新启动客户端，以完成更新。"),
                                  qsTr("重新启动"), function () {
                launcherUpdater.installLauncher(installPath)
            }, false)
        }
        onFailure: function (code, msg) {
            controller.isUpdating = false
            controller.isUpdatingLauncher = false
            controlBar.clearProgress()
            controlBar.showDialog(qsTr("错误"), msg, qsTr("确定"), function () {
                controlBar.btnUpdateLauncherEnable = true
            }, false)
        }
    }

    GameConfigManager {
        id: gameConfig
        objectName: "gameConfig"
    }

    LaunchControlBar {
        id: controlBar
        objectName: "launchControlBar"
        anchors.fill: parent
        mainFontFamily: controller.mainFontFamily
        progressFontFamily: controller.progressFontFamily
        isUpdating: controller.isUpdating
        isRepairing: controller.isRepairing
        isGameExists: controller.isGameExists
        isGameRunning: controller.isGameRunning
        onPauseRequested: controller.pause()
        onResumeRequested: function (taskType) { controller.resume(taskType) }
        onDownloadRequested: controller.download()
        onUpdateRequested: controller.updateGame()
        onStartRequested: controller.startGame()
    }

    Component.onCompleted: {
        controller.isGameExists = gameRunner.gameExists()
        if (controller.isGameExists) {
            controlBar.onGameVersionChange(versionSettings.gameVersion,
                                           versionSettings.gameVersionId, "", "")
        } else {
            showButtons(false, true, false)
        }
        UpdateManager.init(versionSettings, $clientConfig, controller)
        queryLauncherManifest(2)
    }
}
