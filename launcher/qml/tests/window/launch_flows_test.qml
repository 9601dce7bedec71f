import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import zu.test 1.0
import zu.datatrack.DataTrackManager 1.0
import "qrc:/js/UpdateManager.js" as UpdateManager

// The whole window with the launch controller: each flow from the main button to the engine
// stand-ins and back, with the analytics events it sends.
TestCase {
    id: testCase
    name: "LaunchFlows"
    when: windowShown

    property var window: null
    property var controller: null
    property var bar: null
    property int quits: 0

    readonly property var hosts: ["http://127.0.0.1:9/files"]
    readonly property var fileList: [{"file": "MistharborTales.exe", "md5": "00", "fileType": "src",
                                      "fileSize": 10, "offset": 0, "url": "v2/MistharborTales.exe"}]

    function openWindow(gameExists) {
        StandIns.gameExists = gameExists
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window)
        controller = window.launchController
        verify(controller, "the launch controller loads")
        bar = controller.controlBar
        tryCompare(window, "active", true)
    }

    function init() {
        quits = 0
        StandIns.clearSettings()
        UpdateManager.reset()
        ZuDataTrackManager.clearEvents()
    }

    function cleanup() {
        StandIns.setSettingsWritable(true)  // a failed case may have left the store blocked
        if (window) {
            window.close()
            window.destroy()
            window = null
            controller = null
            bar = null
            wait(0)
        }
    }

    function engine(name) {
        return findChild(controller, name)
    }

    function dialog() {
        return findChild(bar, "messageDialog")
    }

    // A button row laid out anew (one button shown or hidden) settles at the next polish.
    function dialogButton(name) {
        var button = findChild(dialog().contentItem, name)
        tryVerify(function () { return !isPolishScheduled(button.parent) })
        return button
    }

    function dialogText(name) {
        return findChild(dialog().contentItem, name).text
    }

    function confirmDialog() {
        tryCompare(dialog(), "opened", true)
        mouseClick(dialogButton("dialogConfirm"))
    }

    // The button's own click handler, without leaving the mouse over it (which would show the
    // hover texts; those are covered by the control bar's table).
    function clickMain() {
        verify(findChild(bar, "mainButton").enabled, "main button enabled")
        bar.clickMainButton()
    }

    function events(id) {
        return ZuDataTrackManager.events.filter(function (e) { return e.id === String(id) })
    }

    function lastCall(object, name) {
        var calls = object.callsNamed(name)
        verify(calls.length > 0, "no call of " + name)
        return calls[calls.length - 1].args
    }

    // Start-up without a launcher update and with the given game version answer.
    function startQuietly(versionAnswer) {
        UpdateManager.answer("launcher", [0, false, ""])
        if (versionAnswer)
            UpdateManager.answer("version", versionAnswer)
    }

    function test_start_tracks_and_listens() {
        openWindow(true)
        compare(events(501475).length, 1)          // LAUNCHER_RUNNING_FINISH
        var handler = findChild(window, "singleAppHandler")
        compare(handler.callsNamed("startListening").length, 1)
        compare(window.width, 1280)
        compare(window.height, 730)
    }

    function test_first_download_ends_ready_to_start() {
        openWindow(false)
        compare(bar.mainButtonText, "下载游戏")
        startQuietly(["1.0.0", "ver-000123456", 1])
        compare(bar.mainButtonText, "下载游戏")    // the silent check keeps the download button

        clickMain()
        compare(events(501472)[0].properties, {"download_type": "游戏下载"})   // CLICK_START_DOWNLOAD
        verify(controller.isUpdating)
        compare(bar.progressText, "请求中……")
        compare(UpdateManager.pending("version")[0].args, ["100311", "0.0.0", ""])
        UpdateManager.answer("version", ["1.0.0", "ver-000123456", 1])
        compare(UpdateManager.pending("package")[0].args, ["100311", "0.0.0", "1.0.0"])
        UpdateManager.answer("package", [0, hosts, fileList, "ver-000123456"])

        var updater = engine("updater")
        var download = lastCall(updater, "downloadGame")
        compare(download[0], hosts)
        compare(download[1][0].file, "MistharborTales.exe")
        compare(updater.type, 2)
        compare(controller.down_type, "游戏下载")
        var project = events(501473)                 // REQUEST_PROJECT_MANIFEST
        compare(project[project.length - 1].properties, {"result": 1, "type": "游戏下载"})

        updater.progressChanged(0, 0, 1000, 0, 4)
        compare(bar.mainButtonText, "下载游戏")
        updater.progressChanged(450, 500, 1000, 100, 1)
        compare(bar.mainButtonText, "正在下载")
        compare(findChild(bar, "progressLabel").text, "下载中 50%（500.00B/1000.00B）100.00B/s")
        compare(findChild(bar, "remainingLabel").text, "剩余时间：00:00:05")
        updater.progressChanged(950, 0, 0, 0, 3)
        compare(findChild(bar, "progressLabel").text, "正在解压资源(50%)，请勿关闭……")
        verify(!findChild(bar, "mainButton").enabled)

        StandIns.gameExists = true
        updater.finished()
        verify(!controller.isUpdating)
        compare(bar.mainButtonText, "开始游戏")
        verify(findChild(bar, "mainButton").enabled)
        verify(!findChild(bar, "progressBar").visible)
        compare(controller.versionSettings.gameVersion, "1.0.0")
        compare(controller.versionSettings.gameVersionId, "ver-000123456")
        compare(findChild(bar, "versionLine").text, "当前版本1.0.0.23456")
        var config = engine("gameConfig")
        compare(config.callsNamed("adjustGameChannelInfo").length, 1)
        compare(config.callsNamed("syncTrackingIdFile").length, 1)
        verify(findChild(window, "repairButton").visible)

        // The versions reach the launcher's settings file.
        cleanup()
        compare(StandIns.storedValue("gameVersion"), "1.0.0")
        compare(StandIns.storedValue("gameVersionId"), "ver-000123456")
    }

    // A version that cannot reach the settings store (a file where its folder must be) leaves
    // the update unfinished: the write error shows and the window keeps the stored version, as
    // the next start would; once the store takes writes, the update run again stores it.
    function test_update_whose_version_cannot_be_stored() {
        openWindow(true)
        installedAt("1.0.0", "old-id")
        startQuietly(["1.1.0", "new-id", 1])
        var updater = engine("updater")
        var runUpdate = function () {
            clickMain()
            UpdateManager.answer("version", ["1.1.0", "new-id", 1])
            UpdateManager.answer("package", [0, hosts, fileList, "pkg-id"])
            compare(lastCall(updater, "updatePkgList")[0], "游戏冷更")
            updater.progressChanged(1000, 10, 10, 0, 3)
            updater.finished()
            verify(!controller.isUpdating)
        }

        StandIns.setSettingsWritable(false)
        runUpdate()
        tryCompare(dialog(), "opened", true)
        compare(dialogText("dialogTitle"), "错误")
        compare(dialogText("dialogMessage"), "文件写入失败，请检查磁盘权限。")
        compare(controller.versionSettings.gameVersion, "1.0.0")
        compare(findChild(bar, "versionLine").text, "当前版本1.0.0.ld-id | 最新版本1.1.0.ew-id")
        compare(bar.mainButtonText, "更新游戏")
        verify(findChild(bar, "remainingLabel").text !== "更新完成")
        mouseClick(dialogButton("dialogConfirm"))

        StandIns.setSettingsWritable(true)
        runUpdate()
        compare(bar.mainButtonText, "开始游戏")
        compare(controller.versionSettings.gameVersion, "1.1.0")
        compare(StandIns.storedValue("gameVersion"), "1.1.0")
        compare(StandIns.storedValue("gameVersionId"), "pkg-id")
    }

    function test_download_request_failures_return_to_idle_data() {
        return [
            {tag: "version manifest unreachable", version: [null, null, -1], package: null,
             event: 501474, reason: "网络错误"},
            {tag: "project manifest unreadable", version: ["1.0.0", "v1", 1], package: [-2, null, null, null],
             event: 501473, reason: "接口返回错误"},
        ]
    }

    function test_download_request_failures_return_to_idle(data) {
        openWindow(false)
        startQuietly(["1.0.0", "v1", 1])
        ZuDataTrackManager.clearEvents()
        clickMain()
        UpdateManager.answer("version", data.version)
        if (data.package)
            UpdateManager.answer("package", data.package)
        verify(!controller.isUpdating)
        compare(engine("updater").callsNamed("downloadGame").length, 0)
        compare(dialogText("dialogTitle"), "错误")
        compare(dialogText("dialogMessage"), "网络错误，请重试。")
        var failures = events(data.event).filter(function (e) { return e.properties.result === -1 })
        compare(failures.length, 1)
        compare(failures[0].properties.fail_reason, data.reason)
        compare(bar.mainButtonText, "下载游戏")
        confirmDialog()
    }

    function test_engine_failure_shows_its_message() {
        openWindow(false)
        startQuietly(["1.0.0", "v1", 1])
        clickMain()
        UpdateManager.answer("version", ["1.0.0", "v1", 1])
        UpdateManager.answer("package", [0, hosts, fileList, "v1"])
        var updater = engine("updater")
        updater.progressChanged(300, 300, 1000, 10, 1)
        updater.failure(-11, "磁盘空间不足。")
        verify(!controller.isUpdating)
        compare(dialogText("dialogTitle"), "错误")
        compare(dialogText("dialogMessage"), "磁盘空间不足。")
        verify(!findChild(bar, "progressBar").visible)
        compare(bar.mainButtonText, "下载游戏")
        compare(controller.versionSettings.gameVersion, "")
    }

    function test_pause_and_resume_game_runs_data() {
        return [
            {tag: "download", exists: false, stored: "", task: "download", type: "游戏下载", click: "download"},
            {tag: "update", exists: true, stored: "1.0.0", task: "updateGame", type: "游戏冷更", click: "update"},
        ]
    }

    function test_pause_and_resume_game_runs(data) {
        if (data.stored) {
            // An installed game whose stored version is behind.
            openWindow(true)
            controller.versionSettings.gameVersion = data.stored
            controller.versionSettings.gameVersionId = "old-id"
            startQuietly(["1.1.0", "new-id", 1])
            compare(bar.mainButtonText, "更新游戏")
        } else {
            openWindow(false)
            startQuietly(["1.1.0", "new-id", 1])
        }
        clickMain()
        UpdateManager.answer("version", ["1.1.0", "new-id", 1])
        UpdateManager.answer("package", [0, hosts, fileList, "new-id"])
        var updater = engine("updater")
        var runs = data.click === "download" ? "downloadGame" : "updatePkgList"
        compare(updater.callsNamed(runs).length, 1)
        if (data.click === "update")
            compare(lastCall(updater, "updatePkgList")[0], "游戏冷更")
        compare(bar.currentTaskType, data.task)

        updater.progressChanged(405, 450000, 1000000, 2048, 1)
        ZuDataTrackManager.clearEvents()
        clickMain()                                   // pause
        compare(updater.callsNamed("pause").length, 1)
        verify(!controller.isUpdating)
        compare(bar.mainButtonText, "已暂停")
        verify(findChild(bar, "progressBar").visible)
        compare(findChild(bar, "progressLabel").text.indexOf("暂停中 45%"), 0)
        compare(events(502556)[0].properties, {"choose_status": "下载暂停", "type": data.type})

        // The engine's pause report arrives after the pause and is not shown.
        updater.progressChanged(405, 450000, 1000000, 0, 1)
        compare(findChild(bar, "progressLabel").text.indexOf("暂停中 45%"), 0)

        controller.pauseTimestamp = Date.now() - 2500
        clickMain()                                   // resume
        var resumed = events(502556)[1].properties
        compare(resumed.choose_status, "下载恢复")
        compare(resumed.pause_second, 3)
        compare(resumed.type, data.type)
        verify(controller.isUpdating)
        UpdateManager.answer("version", ["1.1.0", "new-id", 1])
        UpdateManager.answer("package", [0, hosts, fileList, "new-id"])
        compare(updater.callsNamed(runs).length, 2)
        updater.progressChanged(0, 0, 1000000, 0, 4)
        updater.progressChanged(450, 500000, 1000000, 2048, 1)
        compare(bar.mainButtonText, "正在下载")
    }

    function test_forced_launcher_update_cannot_be_dismissed() {
        openWindow(true)
        UpdateManager.answer("launcher", [0, true, "http://127.0.0.1:9/setup/Installer_tid123.exe"])
        compare(events(502551).length, 1)             // LAUNCHER_UPDATE_PAGE_SHOW
        tryCompare(dialog(), "opened", true)
        compare(dialogText("dialogTitle"), "更新")
        compare(dialogText("dialogMessage"), "发现新版本，您需要更新程序才能继续使用。")
        verify(!findChild(dialog().contentItem, "dialogCancel").visible)
        compare(UpdateManager.pending("version").length, 0)   // no silent check behind it

        keyClick(Qt.Key_Escape)
        mouseClick(window.contentItem, 20, 700)
        wait(50)
        verify(dialog().opened)
        var launcherUpdater = engine("launcherUpdater")
        compare(launcherUpdater.callsNamed("update").length, 0)

        confirmDialog()
        compare(events(502552).length, 1)             // LAUNCHER_UPDATE_CLICK
        compare(lastCall(launcherUpdater, "update"), ["http://127.0.0.1:9/setup/Installer_tid123.exe"])
        verify(controller.isUpdating && controller.isUpdatingLauncher)
        compare(bar.mainButtonText, "更新启动器")
        verify(!findChild(window, "repairButton").visible)
    }

    function test_launcher_update_pause_and_resume() {
        openWindow(true)
        var url = "http://127.0.0.1:9/setup/Installer_tid123.exe"
        UpdateManager.answer("launcher", [0, true, url])
        confirmDialog()
        var launcherUpdater = engine("launcherUpdater")
        launcherUpdater.progressChanged(250, 3145728, 12582912, 1048576, 1)
        compare(bar.currentTaskType, "updateLauncher")
        compare(findChild(bar, "progressLabel").text, "下载中 25%（3.00MB/12.00MB）1024.00KB/s")
        ZuDataTrackManager.clearEvents()

        clickMain()                                   // pause
        compare(launcherUpdater.callsNamed("cancel").length, 1)
        verify(!controller.isUpdating && !controller.isUpdatingLauncher)
        verify(bar.btnUpdateLauncherVisible && bar.btnUpdateLauncherEnable)
        compare(bar.mainButtonText, "已暂停")
        compare(events(502557)[0].properties, {"choose_status": "下载暂停"})

        clickMain()                                   // resume with the same address
        compare(launcherUpdater.callsNamed("update").length, 2)
        compare(lastCall(launcherUpdater, "update"), [url])
        verify(!bar.btnUpdateLauncherEnable)
        verify(controller.isUpdating && controller.isUpdatingLauncher)
        compare(events(502557)[1].properties.choose_status, "下载恢复")

        launcherUpdater.finished("/tmp/temp/Installer_tid123.exe")
        compare(dialogText("dialogTitle"), "提示")
        compare(dialogText("dialogMessage"), "需要重新启动客户端，以完成更新。")
        compare(findChild(dialog().contentItem, "dialogConfirm").children[0].text, "重新启动")
        confirmDialog()
        compare(lastCall(launcherUpdater, "installLauncher"), ["/tmp/temp/Installer_tid123.exe"])
    }

    function test_launcher_update_failure_offers_a_retry() {
        openWindow(true)
        UpdateManager.answer("launcher", [0, true, "http://127.0.0.1:9/setup/Installer.exe"])
        confirmDialog()
        var launcherUpdater = engine("launcherUpdater")
        launcherUpdater.failure(-1, "网络错误，请重试。")
        verify(!controller.isUpdating)
        compare(dialogText("dialogMessage"), "网络错误，请重试。")
        confirmDialog()
        verify(bar.btnUpdateLauncherEnable)
        compare(bar.mainButtonText, "更新启动器")
        clickMain()
        compare(launcherUpdater.callsNamed("update").length, 2)
    }

    function test_launcher_manifest_is_asked_twice_then_falls_back() {
        openWindow(true)
        UpdateManager.answer("launcher", [-1, false, ""])
        compare(events(501474).length, 0)
        UpdateManager.answer("launcher", [-1, false, ""])
        var failed = events(501474)
        compare(failed.length, 1)
        compare(failed[0].properties, {"result": -1, "type": "启动器更新", "fail_reason": "网络错误"})
        // Silent version check: no dialog even when it fails too.
        UpdateManager.answer("version", [null, null, -1])
        verify(!dialog().visible)
        compare(bar.mainButtonText, "开始游戏")
    }

    function test_start_game_by_version_code_data() {
        return [
            {tag: "update due", code: 1, started: false, update: true, error: false},
            {tag: "current", code: 0, started: true, update: false, error: false},
            {tag: "network failure", code: -1, started: false, update: false, error: true},
            {tag: "bad reply", code: -2, started: false, update: false, error: true},
        ]
    }

    function test_start_game_by_version_code(data) {
        openWindow(true)
        controller.versionSettings.gameVersion = "1.0.0"
        controller.versionSettings.gameVersionId = "cur-id"
        window.$gameSettings.resolution = "1280 * 720"
        window.$gameSettings.fullscreen = false
        startQuietly(["1.0.0", "cur-id", 0])
        compare(bar.mainButtonText, "开始游戏")
        ZuDataTrackManager.clearEvents()

        clickMain()
        compare(bar.progressText, "正在检查更新...")
        var latest = data.code < 0 ? [null, null, data.code] : [data.code > 0 ? "1.1.0" : "1.0.0",
                                                                 data.code > 0 ? "new-id" : "cur-id", data.code]
        UpdateManager.answer("version", latest)
        var runner = engine("gameRunner")
        compare(runner.callsNamed("startGame").length, data.started ? 1 : 0)
        if (data.started) {
            compare(lastCall(runner, "startGame"), [false, "1280 * 720", false])
            compare(events(501467)[0].properties, {"fullscreen": -1, "resolution": "1280 * 720"})
        } else {
            compare(events(501467).length, 0)
        }
        compare(UpdateManager.pending("package").length, data.update ? 1 : 0)
        if (data.update) {
            verify(controller.isUpdating)
            compare(bar.currentTaskType, "updateGame")
            compare(bar.mainButtonText, "更新游戏")
        }
        if (data.error) {
            tryCompare(dialog(), "opened", true)
            compare(dialogText("dialogMessage"), "网络错误，请重试。")
        }
    }

    function test_default_settings_start_without_screen_arguments() {
        openWindow(true)
        startQuietly(["1.0.0", "", 0])
        clickMain()
        UpdateManager.answer("version", ["1.0.0", "", 0])
        compare(lastCall(engine("gameRunner"), "startGame"), [true, "nonsupport", true])
        compare(events(501467)[0].properties.fullscreen, 1)
    }

    function test_game_runner_events() {
        openWindow(true)
        startQuietly(["1.0.0", "", 0])
        var runner = engine("gameRunner")
        var repairButton = findChild(window, "repairButton")
        verify(repairButton.visible)
        runner.gameStart()
        verify(controller.isGameRunning)
        verify(!findChild(bar, "mainButton").enabled)
        verify(!repairButton.visible, "no repair of the files the game holds")
        compare(events(501466)[0].properties, {"result": 1})
        runner.gameClose()
        verify(!controller.isGameRunning)
        verify(window.visible)
        verify(repairButton.visible)
        runner.failure("游戏启动失败，请重试。")
        compare(events(501466)[1].properties,
                {"result": -1, "fail_reason": "游戏启动失败，请重试。"})
        compare(dialogText("dialogTitle"), "启动失败")
        compare(dialogText("dialogMessage"), "游戏启动失败，请重试。")
    }

    function test_version_line_shows_server_text_as_plain_text() {
        openWindow(true)
        controller.versionSettings.gameVersion = "1.0.0"
        controller.versionSettings.gameVersionId = "old-id"
        startQuietly(["<b>2.0</b>", "<img src='http://127.0.0.1:9/x.png'>", 1])
        var line = findChild(bar, "versionLine")
        compare(line.textFormat, Text.PlainText)
        verify(line.text.indexOf("最新版本<b>2.0</b>.") >= 0)
    }

    function test_update_answered_current_returns_to_start() {
        openWindow(true)
        controller.versionSettings.gameVersion = "1.0.0"
        controller.versionSettings.gameVersionId = "old-id"
        startQuietly(["1.1.0", "new-id", 1])
        compare(findChild(bar, "versionLine").text, "当前版本1.0.0.ld-id | 最新版本1.1.0.ew-id")
        clickMain()
        UpdateManager.answer("version", ["1.0.0", "old-id", 0])
        verify(!controller.isUpdating)
        compare(bar.mainButtonText, "开始游戏")
        compare(UpdateManager.pending("package").length, 0)
    }

    function test_close_during_update_asks_first() {
        openWindow(false)
        startQuietly(["1.0.0", "v1", 1])
        clickMain()
        UpdateManager.answer("version", ["1.0.0", "v1", 1])
        UpdateManager.answer("package", [0, hosts, fileList, "v1"])
        engine("updater").progressChanged(100, 100, 1000, 10, 1)
        window.quitHandler = function () { quits++ }
        mouseClick(findChild(window, "closeButton"))
        compare(events(502558)[0].properties, {"type": "游戏下载"})
        compare(dialogText("dialogMessage"), "游戏正在更新，是否确定退出启动器？")
        mouseClick(dialogButton("dialogCancel"))
        compare(events(502559)[0].properties, {"close_result": "取消", "type": "游戏下载"})
        verify(controller.isUpdating)

        mouseClick(findChild(window, "closeButton"))
        confirmDialog()
        compare(engine("updater").callsNamed("pause").length, 1)
        compare(events(502559)[1].properties, {"close_result": "退出启动器", "type": "游戏下载"})
        compare(quits, 0)
        tryCompare(testCase, "quits", 1, 2000)
    }

    function test_repair_button_rule_data() {
        return [
            {tag: "installed and idle", exists: true, updating: false, launcherPage: false, visible: true},
            {tag: "not installed", exists: false, updating: false, launcherPage: false, visible: false},
            {tag: "update running", exists: true, updating: true, launcherPage: false, visible: false},
            {tag: "launcher update page", exists: true, updating: false, launcherPage: true, visible: false},
            {tag: "repair running", exists: true, updating: false, repairing: true, launcherPage: false,
             visible: false},
            {tag: "game running", exists: true, updating: false, running: true, launcherPage: false,
             visible: false},
        ]
    }

    function test_repair_button_rule(data) {
        openWindow(data.exists)
        controller.isUpdating = data.updating
        controller.isRepairing = data.repairing === true
        controller.isGameRunning = data.running === true
        bar.isUpdateLauncherPage = data.launcherPage
        compare(findChild(window, "repairButton").visible, data.visible)
    }

    function test_minimise_and_come_forward() {
        openWindow(true)
        startQuietly(["1.0.0", "", 0])
        mouseClick(findChild(window, "minimizeButton"))
        tryCompare(window, "visibility", Window.Minimized)
        // Another launcher's start brings the window back.
        findChild(window, "singleAppHandler").receiveOtherInstanceEvent("SingleApp.Actived")
        tryCompare(window, "visibility", Window.Windowed)
        verify(!(window.flags & Qt.WindowStaysOnTopHint))

        // While the game runs the window leaves the screen (to the tray where there is one) and
        // comes back when the game ends.
        var runner = engine("gameRunner")
        runner.gameStart()
        verify(window.visibility === Window.Minimized || !window.visible)
        runner.gameClose()
        tryCompare(window, "visible", true)
        verify(window.visibility !== Window.Minimized)
    }

    // The repair's re-download (started by the repair flow) is stopped from the main button.
    function startRepairDownload() {
        openWindow(true)
        startQuietly(["1.0.0", "", 0])
        controller.isRepairing = true
        controller.isUpdating = true
        controller.down_type = "游戏修复"
        var repairUpdater = engine("repairUpdater")
        repairUpdater.progressChanged(300, 300, 1000, 10, 1)
        compare(bar.mainButtonText, "正在下载")
        verify(findChild(bar, "mainButton").enabled)
        ZuDataTrackManager.clearEvents()
        return repairUpdater
    }

    function test_stopping_a_repair_asks_first() {
        var repairUpdater = startRepairDownload()
        clickMain()
        compare(dialogText("dialogMessage"), "是否终止修复？")
        verify(!bar.isDownloadPaused)
        mouseClick(dialogButton("dialogCancel"))
        compare(repairUpdater.callsNamed("pause").length, 0)
        verify(controller.isRepairing)

        clickMain()
        confirmDialog()
        compare(repairUpdater.callsNamed("pause").length, 1)
        verify(!controller.isRepairing && !controller.isUpdating)
        verify(!findChild(bar, "progressBar").visible)
        compare(events(502556)[0].properties, {"choose_status": "下载暂停", "type": "游戏修复"})
        compare(engine("updater").callsNamed("pause").length, 0)
    }

    function test_closing_during_a_repair_stops_it_without_its_own_question() {
        var repairUpdater = startRepairDownload()
        window.quitHandler = function () { quits++ }
        mouseClick(findChild(window, "closeButton"))
        compare(dialogText("dialogMessage"), "游戏正在更新，是否确定退出启动器？")
        confirmDialog()
        compare(repairUpdater.callsNamed("pause").length, 1)
        verify(!dialog().visible)
        tryCompare(testCase, "quits", 1, 2000)
    }

    // --- repairs ---------------------------------------------------------------------------

    function repairDialog() {
        return findChild(controller, "repairDialog")
    }

    function repairDialogItem(name) {
        return findChild(repairDialog().contentItem, name)
    }

    // Opens the repair dialog from the window's repair button and confirms `choice`.
    function chooseRepair(choice) {
        mouseClick(findChild(window, "repairButton"))
        tryCompare(repairDialog(), "opened", true)
        compare(repairDialog().selected, 0)
        if (choice === 1)
            mouseClick(repairDialogItem("deepRepairChoice"))
        mouseClick(repairDialogItem("repairConfirm"))
        tryCompare(repairDialog(), "visible", false)
    }

    function installedAt(version, versionId) {
        controller.storeGameVersion(version, versionId)
    }

    function test_repair_dialog_always_opens_on_quick_repair() {
        openWindow(true)
        startQuietly(["1.0.0", "", 0])
        mouseClick(findChild(window, "repairButton"))
        tryCompare(repairDialog(), "opened", true)
        mouseClick(repairDialogItem("deepRepairChoice"))
        compare(repairDialog().selected, 1)
        mouseClick(repairDialogItem("repairCancel"))
        tryCompare(repairDialog(), "visible", false)
        compare(engine("gameRepairer").calls.length, 0)
        mouseClick(findChild(window, "repairButton"))
        tryCompare(repairDialog(), "opened", true)
        compare(repairDialog().selected, 0)
    }

    function test_quick_repair_keeps_the_installed_version() {
        openWindow(true)
        installedAt("1.0.0", "old-id")
        startQuietly(["1.1.0", "new-id", 1])
        ZuDataTrackManager.clearEvents()
        chooseRepair(0)
        var repairer = engine("gameRepairer")
        compare(repairer.callsNamed("repairCacheDir").length, 1)
        compare(events(502546)[0].properties, {"type": "快速修复"})  // CLICK_REPAIR_GAME
        verify(controller.isRepairing)
        verify(!findChild(bar, "mainButton").enabled)
        verify(!findChild(window, "repairButton").visible)

        repairer.progress(250)
        verify(findChild(bar, "progressBar").visible)
        compare(findChild(bar, "progressLabel").text, "正在修复中(25.0%)，请勿关闭！")
        repairer.finish(true)
        verify(!controller.isRepairing)
        compare(dialogText("dialogTitle"), "已执行修复")
        compare(dialogText("dialogMessage"), "请开始游戏以完成修复")
        compare(StandIns.storedValue("gameVersion"), "1.0.0")
        compare(StandIns.storedValue("gameVersionId"), "old-id")
        verify(findChild(bar, "mainButton").enabled)
    }

    function test_quick_repair_that_could_not_delete_says_so() {
        openWindow(true)
        startQuietly(["1.0.0", "", 0])
        chooseRepair(0)
        engine("gameRepairer").finish(false)
        verify(!controller.isRepairing)
        compare(dialogText("dialogTitle"), "错误")
    }

    function test_cancelling_the_deep_repair_warning_changes_nothing() {
        openWindow(true)
        startQuietly(["1.0.0", "", 0])
        ZuDataTrackManager.clearEvents()
        chooseRepair(1)
        tryCompare(dialog(), "opened", true)
        compare(dialogText("dialogMessage"), controller.kFullRepairTipsText)
        compare(findChild(dialog().contentItem, "dialogMessage").horizontalAlignment, Text.AlignLeft)
        compare(dialogText("dialogTitle"), "")
        mouseClick(dialogButton("dialogCancel"))
        compare(ZuDataTrackManager.events.length, 0)
        verify(!controller.isRepairing)
        compare(UpdateManager.pending("version").length, 0)
    }

    // Confirms the deep repair and answers its two requests; returns the repairer.
    function startDeepRepair() {
        chooseRepair(1)
        confirmDialog()
        compare(events(502546)[0].properties, {"type": "深度修复"})
        verify(controller.isRepairing)
        UpdateManager.answer("version", ["1.1.0", "new-id", 1])
        compare(events(501474).pop().properties, {"result": 1, "type": "游戏修复"})
        compare(UpdateManager.pending("package")[0].args, ["100311", "1.0.0", "1.1.0"])
        UpdateManager.answer("package", [0, hosts, fileList, "pkg-id"])
        compare(events(501473).pop().properties, {"result": 1, "type": "游戏修复"})
        var repairer = engine("gameRepairer")
        compare(lastCall(repairer, "repairGame"), [hosts, fileList])
        return repairer
    }

    function test_deep_repair_fetches_the_damaged_files_again() {
        openWindow(true)
        installedAt("1.0.0", "old-id")
        startQuietly(["1.0.0", "old-id", 0])
        ZuDataTrackManager.clearEvents()
        var repairer = startDeepRepair()

        repairer.checkFileProgress(125)
        compare(findChild(bar, "progressLabel").text, "校验文件中(12.5%)，请勿关闭！")
        verify(!findChild(bar, "mainButton").enabled)
        repairer.prepareToRedownload(40)
        compare(findChild(bar, "progressLabel").text, "正在准备(40%)，请勿关闭！")

        var damaged = [fileList[0]]
        repairer.readyToRedownload(hosts, damaged)
        verify(controller.isUpdating)
        compare(controller.down_type, "游戏修复")
        var repairUpdater = engine("repairUpdater")
        compare(lastCall(repairUpdater, "updatePkgList"), ["游戏修复", hosts, damaged])
        compare(engine("updater").calls.length, 0)
        repairUpdater.progressChanged(500, 5, 10, 1, 1)
        compare(bar.mainButtonText, "正在下载")
        verify(findChild(bar, "mainButton").enabled)

        repairUpdater.finished()
        verify(!controller.isRepairing && !controller.isUpdating)
        compare(dialogText("dialogTitle"), "提示")
        compare(dialogText("dialogMessage"), "修复完成")
        compare(StandIns.storedValue("gameVersion"), "1.1.0")
        compare(StandIns.storedValue("gameVersionId"), "pkg-id")
        var gameConfig = engine("gameConfig")
        compare(gameConfig.callsNamed("adjustGameChannelInfo").length, 1)
        compare(gameConfig.callsNamed("syncTrackingIdFile").length, 1)
    }

    // The same for a deep repair, whichever way it ends: the write error instead of the repair's
    // success.
    function test_deep_repair_whose_version_cannot_be_stored_data() {
        return [
            {tag: "files fetched again", fetched: true},
            {tag: "nothing to fetch", fetched: false},
        ]
    }

    function test_deep_repair_whose_version_cannot_be_stored(data) {
        openWindow(true)
        installedAt("1.0.0", "old-id")
        startQuietly(["1.0.0", "old-id", 0])
        var repairer = startDeepRepair()
        StandIns.setSettingsWritable(false)
        if (data.fetched) {
            repairer.readyToRedownload(hosts, fileList)
            engine("repairUpdater").finished()
        } else {
            repairer.finish(true)
        }
        StandIns.setSettingsWritable(true)
        verify(!controller.isRepairing)
        tryCompare(dialog(), "opened", true)
        compare(dialogText("dialogTitle"), "错误")
        compare(dialogText("dialogMessage"), "文件写入失败，请检查磁盘权限。")
        compare(controller.versionSettings.gameVersion, "1.0.0")
    }

    function test_deep_repair_of_a_sound_client_downloads_nothing() {
        openWindow(true)
        installedAt("1.0.0", "old-id")
        startQuietly(["1.0.0", "old-id", 0])
        var repairer = startDeepRepair()
        repairer.checkFileProgress(0)
        repairer.finish(true)
        verify(!controller.isRepairing)
        compare(engine("repairUpdater").calls.length, 0)
        compare(dialogText("dialogTitle"), "已执行修复")
        compare(StandIns.storedValue("gameVersion"), "1.1.0")
        compare(StandIns.storedValue("gameVersionId"), "pkg-id")
    }

    function test_deep_repair_failures_data() {
        return [
            {tag: "version query", version: [null, null, -1], package: null},
            {tag: "package query", version: ["1.1.0", "new-id", 1], package: [-2, null, null, null]},
        ]
    }

    function test_deep_repair_failures(data) {
        openWindow(true)
        installedAt("1.0.0", "old-id")
        startQuietly(["1.0.0", "old-id", 0])
        ZuDataTrackManager.clearEvents()
        chooseRepair(1)
        confirmDialog()
        UpdateManager.answer("version", data.version)
        if (data.package) {
            UpdateManager.answer("package", data.package)
            compare(events(501473).pop().properties,
                    {"result": -1, "type": "游戏修复", "fail_reason": "接口返回错误"})
        }
        verify(!controller.isRepairing)
        compare(dialogText("dialogMessage"), "网络错误，请重试。")
        compare(engine("gameRepairer").callsNamed("repairGame").length, 0)
        compare(StandIns.storedValue("gameVersionId"), "old-id")
    }

    function test_deep_repair_download_failure_shows_the_engine_message() {
        openWindow(true)
        installedAt("1.0.0", "old-id")
        startQuietly(["1.0.0", "old-id", 0])
        var repairer = startDeepRepair()
        repairer.readyToRedownload(hosts, fileList)
        engine("repairUpdater").failure(-11, "磁盘空间不足")
        verify(!controller.isRepairing && !controller.isUpdating)
        compare(dialogText("dialogTitle"), "错误")
        compare(dialogText("dialogMessage"), "磁盘空间不足")
        compare(StandIns.storedValue("gameVersionId"), "old-id")

        // A quick repair afterwards fetches nothing, so the client is still at its old version.
        mouseClick(dialogButton("dialogConfirm"))
        tryCompare(dialog(), "visible", false)
        chooseRepair(0)
        repairer.finish(true)
        compare(dialogText("dialogTitle"), "已执行修复")
        compare(StandIns.storedValue("gameVersion"), "1.0.0")
        compare(StandIns.storedValue("gameVersionId"), "old-id")
    }

    // --- double clicks ---------------------------------------------------------------------

    function test_double_click_on_start_checks_once() {
        openWindow(true)
        startQuietly(["1.0.0", "", 0])
        var button = findChild(bar, "mainButton")
        mouseDoubleClickSequence(button)
        compare(UpdateManager.pending("version").length, 1)
        verify(findChild(bar, "processingSpinner").visible, "busy while the version is checked")
        verify(!findChild(window, "repairButton").visible, "no repair while the start is checked")
        mouseClick(button)                       // a slower second click too
        compare(UpdateManager.pending("version").length, 1)
        UpdateManager.answer("version", ["1.0.0", "", 0])
        compare(engine("gameRunner").callsNamed("startGame").length, 1)
        verify(!findChild(bar, "processingSpinner").visible)
        verify(findChild(window, "repairButton").visible)
    }

    function test_double_click_when_an_update_is_due_runs_once() {
        openWindow(true)
        installedAt("1.0.0", "old-id")
        startQuietly(["1.0.0", "old-id", 0])
        var button = findChild(bar, "mainButton")
        mouseDoubleClickSequence(button)
        UpdateManager.answer("version", ["1.1.0", "new-id", 1])
        compare(bar.mainButtonText, "更新游戏")
        mouseClick(button)
        compare(UpdateManager.pending("version").length, 0)
        compare(UpdateManager.pending("package").length, 1)
        UpdateManager.answer("package", [0, hosts, fileList, "new-id"])
        compare(engine("updater").callsNamed("updatePkgList").length, 1)
    }

    function test_paused_bar_shows_neither_speed_nor_time() {
        openWindow(false)
        startQuietly(["1.0.0", "v1", 1])
        clickMain()
        UpdateManager.answer("version", ["1.0.0", "v1", 1])
        UpdateManager.answer("package", [0, hosts, fileList, "v1"])
        var updater = engine("updater")
        updater.progressChanged(100, 100, 1000, 10, 1)
        compare(findChild(bar, "remainingLabel").text, "剩余时间：00:01:30")
        clickMain()
        compare(findChild(bar, "progressLabel").text, "暂停中 10%（100.00B/1000.00B）")
        compare(findChild(bar, "remainingLabel").text, "")

        clickMain()                              // resume: the run starts afresh
        UpdateManager.answer("version", ["1.0.0", "v1", 1])
        UpdateManager.answer("package", [0, hosts, fileList, "v1"])
        updater.progressChanged(100, 100, 1000, 0, 1)
        compare(findChild(bar, "progressLabel").text, "下载中 10%（100.00B/1000.00B）")
        compare(findChild(bar, "remainingLabel").text, "")
        updater.progressChanged(200, 200, 1000, 100, 1)
        compare(findChild(bar, "remainingLabel").text, "剩余时间：00:00:08")
    }
}
