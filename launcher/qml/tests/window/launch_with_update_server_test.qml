import QtQuick 2.15
import QtTest 1.15
import zu.test 1.0
import zu.datatrack.DataTrackManager 1.0

// The window with the real update-server requests against a local update server: what the
// launch controller asks, and what it hands to the engine from the answers.
TestCase {
    id: testCase
    name: "LaunchWithUpdateServer"
    when: windowShown

    property var window: null
    property var controller: null
    property var bar: null

    readonly property var hosts: ["http://127.0.0.1:9/files/", "http://127.0.0.1:9/files-bak/"]
    readonly property var fileList: [{"file": "MistharborTales.exe", "md5": "0cc175b9c0f1b6a831c399e269772661",
                                      "fileType": "src", "fileSize": 1, "offset": 0,
                                      "url": "1.0.2/MistharborTales.exe"}]

    function setLauncherManifest(force, appUrl) {
        $updateServer.setManifest("version_manifest_2.json",
                                  JSON.stringify({"data": {"pkgForceUpdate": force, "appUrl": appUrl}}))
    }

    function init() {
        StandIns.clearSettings()
        ZuDataTrackManager.clearEvents()
        $updateServer.setFault("none", -1)
        setLauncherManifest(false, "")
        $updateServer.setManifest("version_manifest_3.json",
                                  JSON.stringify({"data": {"hotVersion": "1.0.2", "hotVersionId": "vid-102"}}))
        $updateServer.setManifest("project_manifest.json",
                                  JSON.stringify({"data": {"hosts": hosts, "fileList": fileList,
                                                           "hotVersionId": "vid-102"}}))
        $updateServer.clearRequests()
    }

    function cleanup() {
        if (window) {
            window.destroy()
            window = null
            wait(0)
        }
    }

    function openWindow(gameExists) {
        StandIns.gameExists = gameExists
        window = Qt.createComponent("qrc:/main.qml").createObject(null)
        verify(window)
        controller = window.launchController
        verify(controller, "the launch controller loads")
        bar = controller.controlBar
    }

    // "version/manifest 2", "version/manifest 3", "project/manifest" for each request so far.
    function requestKinds() {
        return $updateServer.requests().map(function (r) {
            var kind = r.path.replace("/open-api/", "")
            var type = r.query.filter(function (q) { return q[0] === "projectType" })
            return kind === "version/manifest" ? kind + " " + type[0][1] : kind
        })
    }

    function query(request, key) {
        var pair = request.query.filter(function (q) { return q[0] === key })
        return pair.length ? pair[0][1] : undefined
    }

    function dialog() {
        return findChild(bar, "messageDialog")
    }

    function test_first_download_through_the_update_server() {
        openWindow(false)
        tryVerify(function () { return requestKinds().length === 2 }, 5000)
        compare(requestKinds(), ["version/manifest 2", "version/manifest 3"])
        compare(bar.mainButtonText, "下载游戏")

        bar.clickMainButton()
        var updater = findChild(controller, "updater")
        tryVerify(function () { return updater.callsNamed("downloadGame").length === 1 }, 5000)
        compare(requestKinds(), ["version/manifest 2", "version/manifest 3", "version/manifest 3",
                                 "project/manifest"])
        var requests = $updateServer.requests()
        compare(query(requests[2], "hotVersion"), "0.0.0")
        compare(query(requests[3], "targetVersion"), "1.0.2")
        compare(query(requests[3], "hotVersion"), "0.0.0")
        var download = updater.callsNamed("downloadGame")[0].args
        compare(download[0], hosts)
        compare(download[1], fileList)

        StandIns.gameExists = true
        updater.finished()
        compare(bar.mainButtonText, "开始游戏")
        compare(controller.versionSettings.gameVersion, "1.0.2")
        compare(controller.versionSettings.gameVersionId, "vid-102")

        // The next version check sends what was stored.
        $updateServer.clearRequests()
        bar.clickMainButton()
        tryVerify(function () { return findChild(controller, "gameRunner").callsNamed("startGame").length === 1 }, 5000)
        var check = $updateServer.requests()[0]
        compare(query(check, "hotVersion"), "1.0.2")
        compare(query(check, "hotVersionId"), "vid-102")
    }

    function test_unreachable_update_server() {
        $updateServer.setFault("500", -1)
        openWindow(true)
        // Launcher manifest twice, then the silent version check: no dialog.
        tryVerify(function () { return requestKinds().length === 3 }, 5000)
        compare(requestKinds(), ["version/manifest 2", "version/manifest 2", "version/manifest 3"])
        wait(100)
        verify(!dialog().visible)
        compare(bar.mainButtonText, "开始游戏")

        bar.clickMainButton()
        tryCompare(dialog(), "opened", true)
        compare(findChild(dialog().contentItem, "dialogMessage").text, "网络错误，请重试。")
        compare(findChild(controller, "gameRunner").callsNamed("startGame").length, 0)
    }

    function test_forced_launcher_update_from_the_server() {
        setLauncherManifest(true, "http://127.0.0.1:9/setup/Installer_tid42.exe")
        openWindow(true)
        tryCompare(dialog(), "opened", true)
        compare(findChild(dialog().contentItem, "dialogTitle").text, "更新")
        var confirm = findChild(dialog().contentItem, "dialogConfirm")
        tryVerify(function () { return !isPolishScheduled(confirm.parent) })
        mouseClick(confirm)
        var launcherUpdater = findChild(controller, "launcherUpdater")
        compare(launcherUpdater.callsNamed("update")[0].args, ["http://127.0.0.1:9/setup/Installer_tid42.exe"])
        compare(requestKinds(), ["version/manifest 2"])
    }
}
