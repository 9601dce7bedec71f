import QtQuick 2.15
import QtTest 1.15
import zu.test 1.0
import "qrc:/js/UpdateManager.js" as UpdateManager

// Saves the window in its main states as PNG files when ZU_QML_SCREENSHOT_DIR names a folder;
// otherwise it only checks that each state draws.
TestCase {
    id: testCase
    name: "Screenshots"
    when: windowShown

    property var window: null

    function shoot(name) {
        var root = window.contentItem.parent
        wait(50)
        var saved = false
        verify(root.grabToImage(function (result) {
            var dir = StandIns.screenshotDir()
            if (dir)
                verify(result.saveToFile(dir + "/" + name + ".png"), name)
            saved = true
        }))
        tryVerify(function () { return saved }, 5000, name)
    }

    function cleanup() {
        if (window) {
            window.destroy()
            window = null
            wait(0)
        }
    }

    function test_states() {
        StandIns.clearSettings()
        UpdateManager.reset()
        StandIns.gameExists = false
        window = Qt.createComponent("qrc:/main.qml").createObject(null)
        var controller = window.launchController
        var bar = controller.controlBar
        UpdateManager.answer("launcher", [0, false, ""])
        UpdateManager.answer("version", ["1.4.2", "ver-2024-0611-77a1c", 1])
        shoot("1-download")

        bar.clickMainButton()
        UpdateManager.answer("version", ["1.4.2", "ver-2024-0611-77a1c", 1])
        UpdateManager.answer("package", [0, [], [], "ver-2024-0611-77a1c"])
        var updater = findChild(controller, "updater")
        updater.progressChanged(0, 0, 209715200, 0, 4)
        updater.progressChanged(378, 88080384, 209715200, 6815744, 1)
        shoot("2-downloading")

        bar.clickMainButton()
        shoot("3-paused")

        bar.clickMainButton()
        UpdateManager.answer("version", ["1.4.2", "ver-2024-0611-77a1c", 1])
        UpdateManager.answer("package", [0, [], [], "ver-2024-0611-77a1c"])
        updater.progressChanged(963, 0, 0, 0, 3)
        shoot("4-unpacking")

        StandIns.gameExists = true
        updater.finished()
        wait(50)
        shoot("5-ready")

        bar.showDialog("更新", "发现新版本，您需要更新程序才能继续使用。", "确认")
        wait(50)
        shoot("6-dialog")
        bar.dialog.close()

        bar.showDialog("启动失败", "文件路径中包含非英文字符或特殊字符，为保证游戏运行稳定，请安装到英文字符的文件夹后重试。", "确认")
        wait(50)
        shoot("7-path-failure")
        bar.dialog.close()

        // Start: busy while the version is checked.
        bar.clickMainButton()
        wait(50)
        shoot("8-start-checking")
        UpdateManager.answer("version", ["1.4.2", "ver-2024-0611-77a1c", 0])

        // The game runs: no repair button until it has ended.
        var runner = findChild(controller, "gameRunner")
        runner.gameStart()
        shoot("8b-game-running")
        runner.gameClose()

        controller.openRepairDialog()
        wait(300)
        shoot("9-repair-dialog")
        findChild(controller, "repairDialog").close()
        controller.repair(1)
        wait(300)
        shoot("10-deep-repair-warning")
        bar.dialog.close()
        controller.deepRepair()
        UpdateManager.answer("version", ["1.4.3", "ver-2024-0701-88b2d", 1])
        UpdateManager.answer("package", [0, [], [], "ver-2024-0701-88b2d"])
        findChild(controller, "gameRepairer").checkFileProgress(437)
        shoot("11-repair-checking")

        findChild(controller, "gameRepairer").readyToRedownload([], [])
        findChild(controller, "repairUpdater").progressChanged(640, 6710886, 10485760, 1048576, 1)
        wait(50)
        shoot("12-repair-downloading")
        controller.confirmExit()
        wait(300)
        shoot("13-exit-confirmation")
    }
}
