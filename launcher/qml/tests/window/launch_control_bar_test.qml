import QtQuick 2.15
import QtTest 1.15
import "qrc:/ui"

// The control bar on its own: main button text and enabled state for each state, the click
// rules, the progress bar's visibility and the single message dialog.
Item {
    id: root
    width: 800
    height: 178

    Component {
        id: barComponent
        LaunchControlBar {
            width: 800
            height: 178
        }
    }

    SignalSpy { id: pauseSpy; signalName: "pauseRequested" }
    SignalSpy { id: resumeSpy; signalName: "resumeRequested" }
    SignalSpy { id: downloadSpy; signalName: "downloadRequested" }
    SignalSpy { id: updateSpy; signalName: "updateRequested" }
    SignalSpy { id: startSpy; signalName: "startRequested" }

    TestCase {
        name: "LaunchControlBar"
        when: windowShown

        property var bar: null

        function init() {
            bar = createTemporaryObject(barComponent, root)
            for (var spy of [pauseSpy, resumeSpy, downloadSpy, updateSpy, startSpy]) {
                spy.clear()
                spy.target = bar
            }
        }

        function child(name) {
            return findChild(bar, name)
        }

        function dialogButton(name) {
            var button = findChild(child("messageDialog").contentItem, name)
            tryVerify(function () { return !isPolishScheduled(button.parent) })
            return button
        }

        function mainButton() {
            return child("mainButton")
        }

        function hoverMainButton() {
            mouseMove(mainButton(), 100, 28)
        }

        function leaveMainButton() {
            mouseMove(root, 1, 1)
        }

        function apply(flags) {
            for (var key in flags)
                bar[key] = flags[key]
        }

        function test_button_state_data() {
            return [
                {tag: "idle with the game", flags: {}, text: "开始游戏", hover: "开始游戏", enabled: true},
                {tag: "no game installed", flags: {btnStartGameVisible: false, btnDownloadGameVisible: true},
                 text: "下载游戏", hover: "下载游戏", enabled: true},
                {tag: "update due", flags: {btnStartGameVisible: false, btnUpdateGameVisible: true},
                 text: "更新游戏", hover: "更新游戏", enabled: true},
                {tag: "downloading", flags: {btnDownloadGameVisible: true, isDownloading: true},
                 text: "正在下载", hover: "下载暂停", enabled: true},
                {tag: "paused", flags: {btnDownloadGameVisible: true, isDownloading: true, isDownloadPaused: true},
                 text: "已暂停", hover: "继续下载", enabled: true},
                {tag: "unpacking", flags: {btnDownloadGameVisible: true, isExtracting: true},
                 text: "下载游戏", hover: "下载游戏", enabled: false},
                {tag: "launcher update page", flags: {btnStartGameVisible: false, isUpdateLauncherPage: true,
                                                      btnUpdateLauncherVisible: true},
                 text: "更新启动器", hover: "更新启动器", enabled: true},
                {tag: "launcher update button enabled", flags: {btnUpdateLauncherVisible: true,
                                                                btnUpdateLauncherEnable: true},
                 text: "更新启动器", hover: "更新启动器", enabled: true},
                {tag: "launcher update button disabled", flags: {btnUpdateLauncherVisible: true,
                                                                 btnUpdateLauncherEnable: false},
                 text: "开始游戏", hover: "开始游戏", enabled: true},
                {tag: "game running", flags: {isGameRunning: true}, text: "开始游戏", hover: "开始游戏", enabled: false},
                {tag: "repair checking", flags: {isRepairing: true}, text: "开始游戏", hover: "开始游戏", enabled: false},
                {tag: "repair re-download", flags: {isRepairing: true, isDownloading: true},
                 text: "正在下载", hover: "下载暂停", enabled: true},
                {tag: "download while the game runs", flags: {isGameRunning: true, isDownloading: true},
                 text: "正在下载", hover: "下载暂停", enabled: true},
                {tag: "processing keeps the clicked text", flags: {btnDownloadGameVisible: true,
                                                                   isButtonProcessing: true,
                                                                   processingText: "下载游戏",
                                                                   isDownloadPaused: true},
                 text: "下载游戏", hover: "下载游戏", enabled: true},
            ]
        }

        function test_button_state(data) {
            apply(data.flags)
            leaveMainButton()
            compare(bar.mainButtonText, data.text)
            compare(mainButton().enabled, data.enabled)
            compare(mainButton().opacity, data.enabled ? 1.0 : 0.5)
            hoverMainButton()
            compare(bar.mainButtonText, data.hover)
        }

        function test_paused_button_has_its_own_background() {
            apply({btnDownloadGameVisible: true, isDownloading: true, isDownloadPaused: true})
            leaveMainButton()
            var background = mainButton().children[0]
            verify(String(background.source).endsWith("btn_download_stopped.png"))
            hoverMainButton()
            verify(String(background.source).endsWith("btn_start_game.png"))
        }

        function test_click_dispatch_data() {
            return [
                {tag: "start", flags: {}, spy: "start", task: "", processing: true},
                {tag: "download", flags: {btnStartGameVisible: false, btnDownloadGameVisible: true},
                 spy: "download", task: "download", processing: true},
                {tag: "update", flags: {btnStartGameVisible: false, btnUpdateGameVisible: true},
                 spy: "update", task: "updateGame", processing: true},
                {tag: "launcher update", flags: {btnUpdateLauncherVisible: true, btnUpdateLauncherEnable: true},
                 spy: "resume", task: "updateLauncher", processing: true},
            ]
        }

        function test_click_dispatch(data) {
            apply(data.flags)
            mouseClick(mainButton())
            var spies = {start: startSpy, download: downloadSpy, update: updateSpy, resume: resumeSpy}
            for (var name in spies)
                compare(spies[name].count, name === data.spy ? 1 : 0, name)
            compare(bar.currentTaskType, data.task)
            compare(bar.isButtonProcessing, data.processing)
        }

        function test_processing_ignores_clicks_until_downloading() {
            apply({btnStartGameVisible: false, btnDownloadGameVisible: true, isUpdating: true})
            mouseClick(mainButton())
            compare(downloadSpy.count, 1)
            verify(findChild(bar, "processingSpinner").visible)
            mouseClick(mainButton())
            compare(downloadSpy.count, 1)
            compare(bar.mainButtonText, "下载游戏")

            bar.onUpdateProgress(100, 10, 100, 5, 1, "下载中 10%")
            verify(!bar.isButtonProcessing)
            verify(!findChild(bar, "processingSpinner").visible)
        }

        function test_processing_ends_when_unpacking_starts() {
            apply({btnDownloadGameVisible: true, currentTaskType: "download", isDownloading: true,
                   isDownloadPaused: true})
            mouseClick(mainButton())                  // resume
            compare(resumeSpy.count, 1)
            verify(bar.isButtonProcessing)
            bar.onUpdateProgress(0, 0, 100, 0, 4, "正在创建文件……")
            bar.onUpdateProgress(950, 0, 0, 0, 3, "正在解压资源(50%)，请勿关闭……")
            verify(!bar.isButtonProcessing)
            compare(bar.mainButtonText, "下载游戏")
        }

        function test_processing_ends_when_the_run_stops() {
            apply({btnStartGameVisible: false, btnDownloadGameVisible: true, isUpdating: true})
            mouseClick(mainButton())
            verify(bar.isButtonProcessing)
            bar.isUpdating = false
            verify(!bar.isButtonProcessing)
        }

        function test_pause_and_resume_clicks() {
            apply({btnDownloadGameVisible: true, currentTaskType: "download", isUpdating: true})
            bar.onUpdateProgress(100, 10, 100, 5, 1, "下载中 10%")
            mouseClick(mainButton())
            compare(pauseSpy.count, 1)
            verify(bar.isDownloadPaused)
            bar.isUpdating = false
            mouseClick(mainButton())
            compare(resumeSpy.count, 1)
            compare(resumeSpy.signalArguments[0][0], "download")
            verify(!bar.isDownloadPaused)
        }

        function test_double_click_is_one_click_data() {
            return [
                {tag: "start", flags: {}, spy: "start"},
                {tag: "pause", flags: {btnDownloadGameVisible: true, isDownloading: true}, spy: "pause"},
                {tag: "resume", flags: {btnDownloadGameVisible: true, isDownloading: true, isDownloadPaused: true,
                                        currentTaskType: "download"}, spy: "resume"},
            ]
        }

        function test_double_click_is_one_click(data) {
            apply(data.flags)
            mouseDoubleClickSequence(mainButton())
            var spies = {start: startSpy, pause: pauseSpy, resume: resumeSpy, download: downloadSpy}
            for (var name in spies)
                compare(spies[name].count, name === data.spy ? 1 : 0, name)
        }

        function test_resume_stays_busy_until_bytes_flow() {
            apply({btnDownloadGameVisible: true, isDownloading: true, isDownloadPaused: true,
                   currentTaskType: "download", isUpdating: true})
            mouseClick(mainButton())
            compare(resumeSpy.count, 1)
            verify(bar.isButtonProcessing)
            mouseClick(mainButton())
            compare(resumeSpy.count + pauseSpy.count, 1)
            bar.onUpdateProgress(0, 0, 100, 0, 4, "正在创建文件……")
            verify(bar.isButtonProcessing)
            bar.onUpdateProgress(10, 10, 100, 0, 1, "下载中 10%")
            verify(!bar.isButtonProcessing)
        }

        function test_pausing_a_repair_does_not_mark_paused() {
            apply({isRepairing: true})
            bar.onUpdateProgress(100, 10, 100, 5, 1, "下载中 10%")
            mouseClick(mainButton())
            compare(pauseSpy.count, 1)
            verify(!bar.isDownloadPaused)
        }

        function test_disabled_button_ignores_clicks() {
            apply({isGameRunning: true})
            mouseClick(mainButton())
            compare(startSpy.count, 0)
        }

        function test_progress_bar_visibility_and_clearing() {
            var progressBar = child("progressBar")
            verify(!progressBar.visible)
            bar.onUpdateProgress(450, 450, 1000, 100, 1, "下载中 45%")
            verify(progressBar.visible)
            compare(progressBar.value, 450)
            compare(child("progressLabel").text, "下载中 45%")
            compare(child("remainingLabel").text, "剩余时间：00:00:06")

            bar.onUpdateProgress(950, 0, 0, 0, 3, "正在解压资源(50%)，请勿关闭……")
            verify(progressBar.visible)
            verify(bar.isExtracting)
            verify(!mainButton().enabled)
            compare(child("remainingLabel").text, "")

            bar.onUpdateFinish(2)
            verify(!progressBar.visible)
            compare(progressBar.value, 0)
            compare(progressBar.text, "")
            compare(progressBar.remainingText, "")
            compare(bar.mainButtonText, "开始游戏")
        }

        function test_update_finish_resets_the_buttons() {
            apply({btnStartGameVisible: false, btnDownloadGameVisible: true, btnUpdateLauncherVisible: true,
                   currentTaskType: "download", isDownloading: true, isDownloadPaused: true})
            bar.onUpdateFinish(1)
            verify(bar.btnStartGameVisible)
            verify(!bar.btnDownloadGameVisible && !bar.btnUpdateGameVisible && !bar.btnUpdateLauncherVisible)
            compare(bar.currentTaskType, "")
            verify(!bar.isDownloading && !bar.isDownloadPaused && !bar.isExtracting)
        }

        function test_repair_end_clears_download_flags() {
            apply({isRepairing: true})
            bar.onUpdateProgress(100, 10, 100, 5, 1, "")
            bar.isDownloadPaused = true
            bar.isRepairing = false
            verify(!bar.isDownloading)
            verify(!bar.isDownloadPaused)
        }

        function test_second_message_replaces_the_first() {
            var dialog = child("messageDialog")
            var firstConfirmed = 0
            bar.showDialog("更新", "发现新版本", "确认", function () { firstConfirmed++ }, false)
            bar.showDialog("错误", "网络错误，请重试。", "确定")
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog.contentItem, "dialogTitle").text, "错误")
            compare(findChild(dialog.contentItem, "dialogMessage").text, "网络错误，请重试。")
            verify(!findChild(dialog.contentItem, "dialogCancel").visible)
            mouseClick(dialogButton("dialogConfirm"))
            compare(firstConfirmed, 0)
            tryCompare(dialog, "visible", false)
        }

        function test_dialog_buttons_run_their_action_then_close() {
            var dialog = child("messageDialog")
            var chosen = []
            bar.showDialog("提示", "是否终止修复？", "确认", function () { chosen.push("confirm") }, true, "取消",
                           function () { chosen.push("cancel") })
            tryCompare(dialog, "opened", true)
            verify(findChild(dialog.contentItem, "dialogCancel").visible)
            mouseClick(dialogButton("dialogCancel"))
            compare(chosen, ["cancel"])
            tryCompare(dialog, "visible", false)
        }

        function test_action_that_shows_a_message_keeps_it_open() {
            var dialog = child("messageDialog")
            bar.showDialog("更新", "发现新版本", "确认", function () {
                bar.showDialog("错误", "网络错误，请重试。", "确定")
            })
            tryCompare(dialog, "opened", true)
            mouseClick(dialogButton("dialogConfirm"))
            wait(50)
            verify(dialog.visible)
            compare(findChild(dialog.contentItem, "dialogTitle").text, "错误")
        }
    }

    Component {
        id: progressBarComponent
        UpdateProgressBar {
            width: 666
        }
    }

    TestCase {
        name: "UpdateProgressBar"
        when: windowShown

        function test_geometry_data() {
            return [
                {tag: "empty keeps a stub", value: 0, highlight: 36, cursor: -56},
                {tag: "half", value: 500, highlight: 333, cursor: 241},
                {tag: "near the end", value: 990, highlight: 659.34, cursor: 550},
                {tag: "full stops short of the edge", value: 1000, highlight: 660, cursor: 550},
            ]
        }

        function test_geometry(data) {
            var bar = createTemporaryObject(progressBarComponent, root, {value: data.value})
            fuzzyCompare(findChild(bar, "highlight").width, data.highlight, 0.01)
            fuzzyCompare(findChild(bar, "cursor").x, data.cursor, 0.01)
        }

        function test_spark_cycles_through_its_frames_while_visible() {
            var bar = createTemporaryObject(progressBarComponent, root, {value: 300})
            var cursor = findChild(bar, "cursor")
            var seen = {}
            tryVerify(function () {
                seen[cursor.source] = true
                return Object.keys(seen).length >= 5
            }, 2000)
            for (var source in seen)
                verify(/bullet\/bullet_(6[02468]|[7-9][02468]|1[01][02468])\.png$/.test(source), source)
            bar.visible = false
            var frame = cursor.frame
            wait(100)
            compare(cursor.frame, frame)
        }

        function test_hiding_clears_the_texts() {
            var bar = createTemporaryObject(progressBarComponent, root,
                                            {value: 420, text: "下载中 42%", remainingText: "剩余时间：00:00:18"})
            bar.visible = false
            compare(bar.value, 0)
            compare(bar.text, "")
            compare(bar.remainingText, "")
        }
    }
}
