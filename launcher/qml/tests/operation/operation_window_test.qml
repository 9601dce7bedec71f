import QtQuick 2.15
import QtTest 1.15
import zu.test 1.0
import "qrc:/js/UpdateManager.js" as UpdateManager

// The launcher's window with every operation panel shown, served the demo's content; saved as
// "operation-panels.png" when ZU_QML_SCREENSHOT_DIR names a folder.
TestCase {
    name: "OperationWindow"
    when: windowShown

    function allImagesReady(item) {
        if (item.fillMode !== undefined && item.status !== undefined && String(item.source) !== ""
                && item.status !== Image.Ready && item.visible) {
            console.log("not ready: " + item + " " + item.source + " " + item.status)
            return false
        }
        for (var i = 0; i < item.children.length; ++i)
            if (!allImagesReady(item.children[i]))
                return false
        if (item.contentItem && item.contentItem !== item && !allImagesReady(item.contentItem))
            return false
        return true
    }

    function test_window_with_every_panel() {
        StandIns.clearSettings()
        UpdateManager.reset()
        StandIns.gameExists = true
        var window = Qt.createComponent("qrc:/main.qml").createObject(null)
        verify(window)
        UpdateManager.answer("launcher", [0, false, ""])
        UpdateManager.answer("version", ["1.4.2", "ver-2024-0611-77a1c", 0])
        var layer = findChild(window.contentItem, "operationLayer")
        tryVerify(function () { return layer.item !== null }, 5000)
        var panels = layer.item
        tryVerify(function () { return panels.community.visible && panels.banner.visible && panels.news.visible },
                  10000, "every panel shown")
        compare(panels.community.entries.length, 2)
        compare(panels.banner.count, 3)
        compare(panels.news.tabs.length, 2)
        tryCompare(panels.news.listAt(0), "articleCount", 3, 5000)
        // Hover the first community icon so its pop-up is in the picture too.
        var icon = panels.community.iconAt(0)
        mouseMove(icon, icon.width / 2, icon.height / 2)
        tryCompare(panels.community.popup, "opened", true, 3000)
        tryVerify(function () { return allImagesReady(window.contentItem) }, 10000, "pictures loaded")
        var popup = panels.community.popup
        tryVerify(function () { return popup.opacity === 1 && popup.scale === 1 && popup.rotation === 0 }, 3000,
                  "the pop-up's opening animation ended")
        var saved = false
        verify(window.contentItem.parent.grabToImage(function (result) {
            var dir = $contentServer.screenshotDir()
            if (dir)
                verify(result.saveToFile(dir + "/operation-panels.png"))
            saved = true
        }))
        tryVerify(function () { return saved }, 5000)
        window.destroy()
    }
}
