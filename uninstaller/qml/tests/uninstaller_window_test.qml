import QtQuick 2.15
import QtTest 1.15
import zu.test 1.0
import zu.datatrack.DataTrackManager 1.0

// The uninstaller's whole window: confirmation, the removal's progress texts, the end and the
// error, with the analytics events each sends and what it asks of the uninstaller.
TestCase {
    id: testCase
    name: "UninstallerWindow"
    when: windowShown

    property var window: null
    property int quits: 0

    function openWindow() {
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null, {"quitHandler": function () { testCase.quits++ }})
        verify(window)
        tryCompare(window, "active", true)
    }

    function init() {
        quits = 0
        Scenario.gameRunning = false
        ZuDataTrackManager.clearEvents()
    }

    function cleanup() {
        if (window) {
            window.destroy()
            window = null
            wait(0)
        }
    }

    function item(name) {
        return findChild(window.contentItem, name)
    }

    function dialogItem(name) {
        return findChild(window.dialog.contentItem, name)
    }

    function dialogShows(title, message, confirm, cancelable) {
        tryCompare(window.dialog, "opened", true)
        compare(dialogItem("dialogTitle").text, title)
        compare(dialogItem("dialogMessage").text, message)
        compare(window.dialog.confirmTitle, confirm)
        compare(dialogItem("dialogCancel").visible, cancelable)
    }

    function clickDialog(name) {
        var button = dialogItem(name)
        tryVerify(function () { return !isPolishScheduled(button.parent) })
        mouseClick(button)
        tryCompare(window.dialog, "visible", false)
    }

    function events(id) {
        return ZuDataTrackManager.events.filter(function (e) { return e.id === id })
    }

    function calls(name) {
        return window.uninstaller.calls.filter(function (c) { return c === name })
    }

    function startUninstalling() {
        mouseClick(item("uninstallButton"))
        dialogShows("BOSS，真的要离开雾港世界吗？", "卸载后，我将无法继续为您提供游戏服务。", "确定", true)
        clickDialog("dialogConfirm")
    }

    function test_start_reads_configuration_and_checks_the_game() {
        openWindow()
        compare(window.title, "卸载")
        compare(window.width, 1280)
        compare(window.height, 730)
        compare(window.$appName, "雾港传说")
        compare(window.$appNameEn, "MistharborTales")
        compare(window.$gameAppCode, "qmv")
        compare(window.$gameCompanyName, "vostra")
        compare(window.$gameProductName, "MistharborTales")
        compare(window.uninstaller.calls, ["isGameRunning MistharborTales 雾港传说 MistharborTales"])
        compare(window.uninstaller.gameProductName, "MistharborTales")
        verify(!window.dialog.visible)
        verify(item("idleView").visible)
        verify(!item("progressBar").visible)
    }

    function test_running_game_shows_only_the_error_and_quits() {
        Scenario.gameRunning = true
        openWindow()
        dialogShows("错误", "检测到游戏正在运行，请先退出游戏后重试。", "确定", false)
        clickDialog("dialogConfirm")
        tryCompare(testCase, "quits", 1)
        compare(calls("uninstall").length, 0)
        compare(ZuDataTrackManager.events.length, 0)
    }

    function test_cancel_sends_no_event() {
        openWindow()
        mouseClick(item("uninstallButton"))
        tryCompare(window.dialog, "opened", true)
        clickDialog("dialogCancel")
        verify(item("idleView").visible)
        compare(calls("uninstall").length, 0)
        compare(ZuDataTrackManager.events.length, 0)

        mouseClick(item("cancelButton"))
        tryCompare(testCase, "quits", 1)
        compare(ZuDataTrackManager.events.length, 0)
    }

    function test_confirm_starts_once_and_shows_progress_texts() {
        openWindow()
        startUninstalling()
        compare(events(501478).length, 1)
        compare(ZuDataTrackManager.events.length, 1)
        compare(calls("uninstall").length, 1)
        verify(window.isUninstalling)
        verify(!item("idleView").visible)
        var bar = item("progressBar")
        verify(bar.visible)
        compare(findChild(bar, "versionLabel").text, "卸载中，请勿关闭！")

        var label = findChild(bar, "progressLabel")
        var steps = [[0, 0, 0, "", 1, "正在准备卸载..."],
                     [50, 0, 9, "", 2, "正在删除用户数据..."],
                     [300, 2, 9, "地图.bundle", 3, "正在删除：地图.bundle"],
                     [400, 3, 9, "", 7, "正在卸载..."],
                     [1000, 9, 9, "", 3, "正在删除文件..."]]
        for (var i = 0; i < steps.length; ++i) {
            var s = steps[i]
            window.uninstaller.progress(s[0], s[1], s[2], s[3], s[4])
            compare(label.text, s[5])
            compare(bar.value, s[0])
        }

        // The close button does nothing while the removal runs, and looks so.
        var close = findChild(item("windowControlBar"), "closeButton")
        verify(!close.enabled)
        verify(close.opacity < 1)
        mouseClick(close)
        wait(50)
        compare(quits, 0)
    }

    function test_game_started_after_opening_is_found_at_confirmation() {
        openWindow()
        Scenario.gameRunning = true
        mouseClick(item("uninstallButton"))
        tryCompare(window.dialog, "opened", true)
        var confirm = dialogItem("dialogConfirm")
        tryVerify(function () { return !isPolishScheduled(confirm.parent) })
        mouseClick(confirm)
        tryCompare(dialogItem("dialogTitle"), "text", "错误")
        dialogShows("错误", "检测到游戏正在运行，请先退出游戏后重试。", "确定", false)
        compare(calls("isGameRunning MistharborTales 雾港传说 MistharborTales").length, 2)
        compare(calls("uninstall").length, 0)
        verify(!window.isUninstalling)
        compare(ZuDataTrackManager.events.length, 0)
        clickDialog("dialogConfirm")
        verify(item("idleView").visible)
        compare(quits, 0)

        // Once the game has ended, the removal goes ahead.
        Scenario.gameRunning = false
        startUninstalling()
        compare(calls("uninstall").length, 1)
    }

    function test_finish_reports_and_closes_through_the_uninstaller() {
        openWindow()
        startUninstalling()
        window.uninstaller.progress(1000, 9, 9, "", 3)
        window.uninstaller.finish()
        dialogShows("卸载完成", "部分文件将在稍后自动删除。", "关闭", false)
        // The bar behind the closing message tells the end, not the work under way.
        var bar = item("progressBar")
        compare(findChild(bar, "progressLabel").text, "卸载完成")
        compare(findChild(bar, "versionLabel").text, "")
        compare(bar.value, 1000)
        var finished = events(501477)
        compare(finished.length, 1)
        compare(finished[0].properties, {"result": 1})
        clickDialog("dialogConfirm")
        compare(calls("quitAndDelSelf").length, 1)
    }

    function test_error_reports_and_returns_to_idle() {
        openWindow()
        startUninstalling()
        window.uninstaller.progress(300, 2, 9, "a.txt", 3)
        window.uninstaller.error("无法确认游戏的安装目录")
        dialogShows("错误", "无法确认游戏的安装目录", "重试", false)
        var failed = events(501477)
        compare(failed.length, 1)
        compare(failed[0].properties, {"result": -1, "fail_reason": "无法确认游戏的安装目录"})
        verify(window.isUninstalling)
        clickDialog("dialogConfirm")
        verify(!window.isUninstalling)
        verify(item("idleView").visible)
        verify(!item("progressBar").visible)
        var close = findChild(item("windowControlBar"), "closeButton")
        verify(close.enabled)
        compare(close.opacity, 1)
        compare(calls("quitAndDelSelf").length, 0)

        // And it can start again.
        startUninstalling()
        compare(calls("uninstall").length, 2)
        compare(events(501478).length, 2)
    }
}
