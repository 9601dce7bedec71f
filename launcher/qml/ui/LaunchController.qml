import QtQuick 2.15
import Qt.labs.settings 1.0
import zu.qml.GameRunner 1.0
import zu.qml.ZuUpdater 1.0
import zu.qml.ZuLauncherUpdater 1.0
import zu.qml.GameConfigManager 1.0
import zu.qml.GameRepairer 1.0
import zu.qml.SettingsWriter 1.0
import zu.datatrack.DataTrackManager 1.0
import zu.datatrack.DataEventId 1.0
import "../js/UpdateManager.js" as UpdateManager
import "../js/LaunchTexts.js" as LaunchTexts

// The launch controller: the flows behind the main button (download, update, pause, resume,
// launcher update, start), the repairs and the exit confirmation, and the engine objects that
// do the work.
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
    // The version a deep repair brings the client to, from its own version query.
    property var repairTarget: null

    readonly property string kFullRepairTipsText:
        qsTr("开始修复将重新下载游戏，下载完成后才可继续游戏，此过程预计需要较长时间，请确定是否继续？")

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

    // Stores the installed version at once, so that it survives a launcher ended right after.
    // Returns "" when stored, else the message of the failed write; the window then keeps the
    // version it had, as the next start will.
    function storeGameVersion(version, versionId) {
        var failure = settingsWriter.write({"gameVersion": version, "gameVersionId": versionId})
        if (failure !== "")
            return failure
        versionSettings.gameVersion = version
        versionSettings.gameVersionId = versionId
        return ""
    }

    // The game-start events carry the run type only when a run has been made.
    function withRunType(properties) {
        if (down_type !== "")
            properties["type"] = down_type
        return properties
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
        queryGameVersion(false, LaunchTexts.DownloadType.download, function (latestVersion, code) {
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
        track(ZuDataEventId.CLICK_START_DOWNLOAD, {"download_type": LaunchTexts.DownloadType.download})
        controlBar.progressText = qsTr("请求中……")
        isUpdating = true
        queryGameVersion(true, LaunchTexts.DownloadType.download, function (latestVersion, code) {
            if (code < 0) {
                isUpdating = false
                controlBar.resetProgress()
                return
            }
            queryPackageList(LaunchTexts.DownloadType.download, function (code, hosts, fileList, hotVersionId) {
                if (code < 0) {
                    isUpdating = false
                    controlBar.resetProgress()
                    return
                }
                latestGameVersionId = hotVersionId
                updater.type = 2
                updater.downloadGame(hosts, fileList)
                down_type = LaunchTexts.DownloadType.download
            })
        })
    }

    function updateGame() {
        if (isUpdating) {
            console.log("isUpdating is true,  please wait")
            return
        }
        track(ZuDataEventId.CLICK_START_DOWNLOAD, {"download_type": LaunchTexts.DownloadType.update})
        isUpdating = true
        controlBar.progressText = qsTr("请求中……")
        queryGameVersion(true, LaunchTexts.DownloadType.update, function (latestVersion, code) {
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
        queryPackageList(LaunchTexts.DownloadType.update, function (code, hosts, fileList, hotVersionId) {
            if (code < 0) {
                isUpdating = false
                controlBar.resetProgress()
                return
            }
            latestGameVersionId = hotVersionId
            updater.type = 1
            down_type = LaunchTexts.DownloadType.update
            updater.updatePkgList(down_type, hosts, fileList)
        })
    }

    function startGame() {
        controlBar.progressText = qsTr("正在检查更新...")
        queryGameVersion(true, LaunchTexts.DownloadType.download, function (latestVersion, code) {
            if (code > 0) {
                isUpdating = true
                controlBar.currentTaskType = LaunchTexts.RunType.updateGame
                showButtons(false, false, true)
                // The start became an update: the busy button says so until its bytes flow.
                controlBar.processingText = LaunchTexts.mainButtonText(LaunchTexts.ButtonMode.update, false)
                runUpdate()
                return
            }
            if (code === 0) {
                var fullscreen = $gameSettings.fullscreen
                var resolution = $gameSettings.resolution
                track(ZuDataEventId.CLICK_START_GAME, withRunType({"fullscreen": fullscreen ? 1 : -1,
                                                                   "resolution": resolution}))
                gameRunner.startGame(fullscreen, resolution, resolution === "nonsupport")
            }
            controlBar.progressText = ""
            controlBar.endProcessing()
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
        controlBar.progressText = LaunchTexts.pausedProgressText(controlBar.progressText)
        controlBar.clearRemainingTime()
    }

    function resume(taskType) {
        var pauseSecond = LaunchTexts.pauseSeconds(Date.now(), pauseTimestamp)
        if (taskType === LaunchTexts.RunType.download) {
            track(ZuDataEventId.GAME_DOWNLOAD_STATE, {"choose_status": "下载恢复",
                                                      "pause_second": pauseSecond,
                                                      "type": down_type})
            download()
        } else if (taskType === LaunchTexts.RunType.updateGame) {
            track(ZuDataEventId.GAME_DOWNLOAD_STATE, {"choose_status": "下载恢复",
                                                      "pause_second": pauseSecond,
                                                      "type": down_type})
            updateGame()
        } else if (taskType === LaunchTexts.RunType.updateLauncher) {
            isUpdating = true
            isUpdatingLauncher = true
            launcherUpdater.update(launcherAppUrl)
            controlBar.btnUpdateLauncherEnable = false
            track(ZuDataEventId.LAUNCHER_DOWNLOAD_STATE, {"choose_status": "下载恢复",
                                                          "pause_second": pauseSecond})
        }
    }

    // --- repair -----------------------------------------------------------------------------

    function openRepairDialog() {
        repairDialog.show()
    }

    // 0 quick repair, 1 deep repair.
    function repair(value) {
        if (value === 0)
            quickRepair()
        else
            confirmDeepRepair()
    }

    function quickRepair() {
        // A deep repair that failed or was stopped left its target behind: this one brings the
        // client to no version.
        repairTarget = null
        isRepairing = true
        gameRepairer.repairCacheDir()
        track(ZuDataEventId.CLICK_REPAIR_GAME, {"type": "快速修复"})
    }

    function confirmDeepRepair() {
        controlBar.showDialog("", kFullRepairTipsText, qsTr("确认"), function () {
            track(ZuDataEventId.CLICK_REPAIR_GAME, {"type": "深度修复"})
            deepRepair()
        }, true, qsTr("取消"), null, Text.RichText, 50, Text.AlignLeft)
    }

    function deepRepair() {
        isRepairing = true
        repairTarget = null
        controlBar.progressText = qsTr("请求中……")
        queryGameVersion(true, LaunchTexts.DownloadType.repair, function (latestVersion, code) {
            if (code < 0) {
                isRepairing = false
                controlBar.resetProgress()
                return
            }
            var version = latestGameVersion
            queryPackageList(LaunchTexts.DownloadType.repair, function (code, hosts, fileList, hotVersionId) {
                if (code < 0) {
                    isRepairing = false
                    controlBar.resetProgress()
                    return
                }
                latestGameVersionId = hotVersionId
                repairTarget = {"version": version, "id": hotVersionId}
                gameRepairer.repairGame(hosts, fileList)
            })
        })
    }

    function showRepairProgress(perMille, text) {
        if (isRepairing && !isUpdating)
            controlBar.onUpdateProgress(perMille, 0, 0, 0, 0, text)
    }

    // Only a deep repair knows which version the client now holds: its own query said so. A
    // quick repair leaves the stored version as it was. Returns as storeGameVersion does.
    function storeRepairedVersion() {
        var failure = repairTarget !== null ? storeGameVersion(repairTarget.version, repairTarget.id) : ""
        repairTarget = null
        controlBar.onGameVersionChange(versionSettings.gameVersion, versionSettings.gameVersionId, "", "")
        return failure
    }

    // success is false when some of the game's cached data could not be deleted: saying the
    // repair was done would send the player back into the same fault.
    function finishRepair(success) {
        controlBar.onUpdateProgress(1000, 0, 0, 0, 0, qsTr("修复完成"))
        isRepairing = false
        var failure = storeRepairedVersion()
        if (failure !== "")
            controlBar.showDialog(qsTr("错误"), failure, qsTr("确定"))
        else if (success)
            controlBar.showDialog(qsTr("已执行修复"), qsTr("请开始游戏以完成修复"), qsTr("确认"))
        else
            controlBar.showDialog(qsTr("错误"), qsTr("部分缓存文件无法删除，请关闭游戏后重试。"), qsTr("确定"))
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

    SettingsWriter {
        id: settingsWriter
    }

    GameRunner {
        id: gameRunner
        objectName: "gameRunner"
        onGameStart: {
            track(ZuDataEventId.RESULT_START_GAME, controller.withRunType({"result": 1}))
            controller.hideToTrayRequested()
            controller.isGameRunning = true
        }
        onGameClose: {
            controller.showFromTrayRequested()
            controller.isGameRunning = false
        }
        onFailure: function (msg) {
            track(ZuDataEventId.RESULT_START_GAME, controller.withRunType({"result": -1,
                                                                           "fail_reason": msg}))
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
            // Written through at once: the installed version must survive a launcher that is
            // ended right after the install, or the next start would download the game again.
            // Unstored, the run is not finished: the next start would offer it again.
            var failure = controller.storeGameVersion(controller.latestGameVersion,
                                                      controller.latestGameVersionId)
            if (failure !== "") {
                controlBar.clearProgress()
                controlBar.showDialog(qsTr("错误"), failure, qsTr("确定"))
                return
            }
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

    // The deep repair's re-download of the damaged files.
    ZuUpdater {
        id: repairUpdater
        objectName: "repairUpdater"
        onProgressChanged: function (progress, completedBytes, totalBytes, speed, status) {
            onEngineProgress(progress, completedBytes, totalBytes, speed, status,
                             Math.max(0, progress - 900))
        }
        onFinished: {
            controller.isUpdating = false
            controller.isRepairing = false
            controlBar.resetProgress()
            var failure = controller.storeRepairedVersion()
            gameConfig.adjustGameChannelInfo()
            gameConfig.syncTrackingIdFile()
            if (failure !== "")
                controlBar.showDialog(qsTr("错误"), failure, qsTr("确定"))
            else
                controlBar.showDialog(qsTr("提示"), qsTr("修复完成"), qsTr("确定"))
        }
        onFailure: function (code, msg) {
            controller.isUpdating = false
            controller.isRepairing = false
            controlBar.clearProgress()
            controlBar.showDialog(qsTr("错误"), msg, qsTr("确定"))
        }
    }

    GameRepairer {
        id: gameRepairer
        objectName: "gameRepairer"
        onProgress: function (progress) {
            controller.showRepairProgress(progress, LaunchTexts.perMilleText(qsTr("正在修复中"), progress))
        }
        onCheckFileProgress: function (progress) {
            controller.showRepairProgress(progress, LaunchTexts.perMilleText(qsTr("校验文件中"), progress))
        }
        onPrepareToRedownload: function (percent) {
            controller.showRepairProgress(0, qsTr("正在准备(") + percent + qsTr("%)，请勿关闭！"))
        }
        onFinish: function (success) {
            if (controller.isRepairing)
                controller.finishRepair(success)
        }
        onReadyToRedownload: function (hosts, fileList) {
            if (!controller.isRepairing)
                return
            controller.isUpdating = true
            controller.down_type = LaunchTexts.DownloadType.repair
            repairUpdater.updatePkgList(controller.down_type, hosts, fileList)
        }
    }

    RepairDialog {
        id: repairDialog
        objectName: "repairDialog"
        fontFamily: controller.mainFontFamily
        onConfirmed: function (value) { controller.repair(value) }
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
