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

        // And it can start again, the bar telling the new run from its start.
        startUninstalling()
        compare(calls("uninstall").length, 2)
        compare(events(501478).length, 2)
        var bar = item("progressBar")
        compare(findChild(bar, "versionLabel").text, "卸载中，请勿关闭！")
        compare(findChild(bar, "progressLabel").text, "")
        compare(bar.value, 0)
    }

    // The worker's message for a folder it could not empty: the folder on a line of its own.
    readonly property string notEmptiedHead: "以下目录未能清空，卸载尚未完成："
    readonly property string notEmptiedTail: "请关闭占用其中文件的程序后重试。"

    // A folder of `length` UTF-16 units ending in the game's folder, its parents made of `part`.
    function folder(length, part) {
        var name = "/MistharborTales"
        var parents = "/home/players"
        while (parents.length + part.length <= length - name.length)
            parents += part
        return parents + "_".repeat(length - name.length - parents.length) + name
    }

    function sceneRect(item, x, y, width, height) {
        var p = item.mapToItem(null, x, y)
        return {"left": p.x, "top": p.y, "right": p.x + width, "bottom": p.y + height}
    }

    function intersects(a, b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom
    }

    function inside(inner, outer) {
        return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top
                && inner.bottom <= outer.bottom
    }

    function test_error_message_keeps_clear_of_the_button_data() {
        return [
            {tag: "short", message: "无法确认游戏的安装目录"},
            {tag: "registry keys kept on a full disk",
             message: "游戏的注册表项未能删除，卸载尚未完成。\n磁盘空间不足，请清理磁盘后重试。"},
            {tag: "folder of 51", folder: "/home/players/.local/share/Programs/MistharborTales"},
            {tag: "folder of 120", folder: folder(120, "/Programs")},
            {tag: "folder of 998 with CJK", folder: folder(998, "/游戏Games")},
            {tag: "CJK folder of about 500", folder: folder(500, "/雾港传说𠀀客户端")},
            {tag: "folder with a long name", folder: "/home/players/" + "Mistharbor".repeat(24) + "/MistharborTales"},
            {tag: "folder without a break", folder: "D:" + folder(118, "/Programs").split("/").join("\\")},
            {tag: "file name wider than the box", message: "无法删除文件 " + "MistharborTales_".repeat(6) + "Launcher.exe"},
            {tag: "many short lines", message: "第一行\n第二行\n第三行\n第四行\n第五行\n第六行\n第七行"},
            {tag: "long message on one line",
             message: "游戏启动失败：" + folder(400, "/Programs") + " 请关闭占用其中文件的程序后重试。"},
        ]
    }

    function test_error_message_keeps_clear_of_the_button(data) {
        var message = data.folder === undefined ? data.message
                                                : [notEmptiedHead, data.folder, notEmptiedTail].join("\n")
        openWindow()
        startUninstalling()
        window.uninstaller.progress(300, 2, 9, "a.txt", 3)
        window.uninstaller.error(message)
        tryCompare(window.dialog, "opened", true)
        var button = dialogItem("dialogConfirm")
        tryVerify(function () { return !isPolishScheduled(button.parent) })

        var text = dialogItem("dialogMessage")
        var title = dialogItem("dialogTitle")
        var box = window.dialog.background
        var dialogArea = sceneRect(box, 0, 0, box.width, box.height)
        // Centred both ways, as the window shows its messages.
        compare(text.horizontalAlignment, Text.AlignHCenter)
        compare(text.verticalAlignment, Text.AlignVCenter)
        var painted = sceneRect(text, (text.width - text.paintedWidth) / 2, (text.height - text.paintedHeight) / 2,
                                text.paintedWidth, text.paintedHeight)
        verify(inside(dialogArea, {"left": 0, "top": 0, "right": window.width, "bottom": window.height}),
               "the dialog stays inside the window")
        verify(inside(painted, dialogArea), "the message stays inside the dialog")
        verify(!intersects(painted, sceneRect(button, 0, 0, button.width, button.height)),
               "the message is clear of the button")
        verify(!intersects(painted, sceneRect(title, 0, 0, title.width, title.height)),
               "the message is clear of the title")

        // Both sentences whole; the folder keeps its start and its end, cut in its middle at most.
        if (data.folder !== undefined) {
            var lines = text.text.split("\n")
            compare(lines.length, 3)
            compare(lines[0], notEmptiedHead)
            compare(lines[2], notEmptiedTail)
            verify(!text.truncated)
            var cut = lines[1].indexOf("…")
            if (cut < 0) {
                compare(lines[1], data.folder)
            } else {
                verify(cut > 0 && data.folder.startsWith(lines[1].slice(0, cut)), lines[1])
                verify(data.folder.endsWith(lines[1].slice(cut + 1)), lines[1])
            }
            verify(lines[1].endsWith("MistharborTales"), lines[1])
            verify(!/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(lines[1]),
                   "no character is cut in half")
        }

        // The report keeps the whole message; the bar behind says the removal stopped.
        compare(events(501477)[0].properties, {"result": -1, "fail_reason": message})
        var bar = item("progressBar")
        verify(bar.visible)
        compare(findChild(bar, "versionLabel").text, "")
        compare(findChild(bar, "progressLabel").text, "卸载未完成")
    }
}
