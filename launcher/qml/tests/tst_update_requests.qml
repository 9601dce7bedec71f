import QtQuick 2.15
import QtTest 1.15
import "../js/UpdateManager.js" as UpdateManager
import "../js/HttpClient.js" as Http

// The manifest requests against the local update server: addresses, header, result codes,
// host switching and the per-request time-out timers.
Item {
    id: root

    readonly property int testTimeoutMs: 400
    readonly property string versionManifest: JSON.stringify({ data: { hotVersion: "1.0.2", hotVersionId: "vid-102" } })
    readonly property string launcherManifest: JSON.stringify({ data: { pkgForceUpdate: false, appUrl: "" } })
    readonly property var fileList: [{ file: "Data/a.bin", md5: "0cc175b9c0f1b6a831c399e269772661", fileType: "src",
                                       fileSize: 1, offset: 0, url: "1.0.2/Data/a.bin" }]
    readonly property var hosts: ["http://127.0.0.1:9/files/", "http://127.0.0.1:9/files-bak/"]
    readonly property string projectManifest: JSON.stringify({ data: { hosts: hosts, fileList: fileList, hotVersionId: "vid-102" } })

    TestCase {
        name: "UpdateRequests"

        property var calls: []

        function prefixOf(host) {
            return host.substring(host.lastIndexOf("/"));
        }

        function otherHost(host) {
            return prefixOf(host) === "/u.update" ? host.replace("/u.update", "/u-bak.update")
                                                  : host.replace("/u-bak.update", "/u.update");
        }

        function record() {
            calls.push(Array.prototype.slice.call(arguments));
        }

        function initTestCase() {
            compare(Http.requestTimeoutMs, 15000, "the real time-out is the default");
            Http.setRequestTimeoutForTesting(testTimeoutMs);
            UpdateManager.init(null, $clientConfig, root);
            verify($clientConfig.updateHost.indexOf("http://127.0.0.1:" + $updateServer.port + "/u") === 0);
        }

        function init() {
            $updateServer.setFault("none", -1);
            $updateServer.releaseHungRequests();
            $updateServer.setManifest("version_manifest_3.json", versionManifest);
            $updateServer.setManifest("version_manifest_2.json", launcherManifest);
            $updateServer.setManifest("project_manifest.json", projectManifest);
            $updateServer.clearRequests();
            calls = [];
        }

        // Runs one query, waits for its callback, and checks that it came once, that its
        // timer is gone and that the host moved on exactly when it should.
        function runQuery(start, switched, fault) {
            var hostBefore = $clientConfig.updateHost;
            start();
            compare($updateServer.timerChildCount(root), 1, "one time-out timer per request");
            tryVerify(function() { return calls.length === 1; }, 5000, "callback called");
            if (fault === "hang")
                $updateServer.releaseHungRequests();
            tryVerify(function() { return $updateServer.timerChildCount(root) === 0; }, 2000, "timer destroyed");
            wait(fault === "hang" ? testTimeoutMs : 50);
            compare(calls.length, 1, "callback called once");
            compare($clientConfig.updateHost, switched ? otherHost(hostBefore) : hostBefore, "host switch");
            var requests = $updateServer.requests();
            compare(requests.length, 1);
            compare(requests[0].prefix, prefixOf(hostBefore), "sent to the current host");
            return calls[0];
        }

        function expectedQuery(pairs) {
            return pairs.map(function(pair) { return pair[0] + "=" + pair[1]; }).join("&");
        }

        function test_requestAddressesAndHeader() {
            var device = encodeURIComponent($clientConfig.deviceId);
            var cochannel = "%E6%B8%A0%E9%81%93%203%2Fa%26b";  // "渠道 3/a&b"
            var cases = [
                { start: function() { UpdateManager.queryUpdateManifest($clientConfig.gameId, "1.0.0", "vid-100", record); },
                  path: "/open-api/version/manifest",
                  query: [["deviceId", device], ["gameId", "100311"], ["zoneId", "7"], ["packageName", "com.vostra.lumo.pc"],
                          ["packageVersionCode", "21"], ["platformId", "300"], ["channelId", "11"], ["cochannelId", cochannel],
                          ["hotVersion", "1.0.0"], ["hotVersionId", "vid-100"], ["projectType", "3"], ["branchCode", "main"]] },
                { start: function() { UpdateManager.queryLauncherUpdateManifest($clientConfig.gameId, record); },
                  path: "/open-api/version/manifest",
                  query: [["deviceId", device], ["gameId", "100311"], ["zoneId", "7"], ["projectType", "2"],
                          ["packageName", "com.vostra.lumo.pc"], ["packageVersionCode", "21"], ["platformId", "300"],
                          ["channelId", "11"], ["cochannelId", cochannel], ["branchCode", "main"]] },
                { start: function() { UpdateManager.queryUpdatePackageManifest($clientConfig.gameId, "1.0.0", "1.0.2", record); },
                  path: "/open-api/project/manifest",
                  query: [["deviceId", device], ["gameId", "100311"], ["zoneId", "7"], ["platformId", "300"],
                          ["channelId", "11"], ["cochannelId", cochannel], ["hotVersion", "1.0.0"], ["hotVersionId", ""],
                          ["targetVersion", "1.0.2"], ["packageName", "com.vostra.lumo.pc"], ["packageVersionCode", "21"],
                          ["projectType", "3"], ["branchCode", "main"]] }
            ];
            for (var i = 0; i < cases.length; ++i) {
                init();
                var prefix = prefixOf($clientConfig.updateHost);
                runQuery(cases[i].start, false);
                var request = $updateServer.requests()[0];
                compare(request.target, prefix + cases[i].path + "?" + expectedQuery(cases[i].query));
                var cochannelPair = request.query.filter(function(pair) { return pair[0] === "cochannelId"; });
                compare(cochannelPair, [["cochannelId", "渠道 3/a&b"]], "sent as UTF-8");
                compare(request.headers["traceid"], $clientConfig.traceId);
                verify(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(request.headers["traceid"]));
            }
        }

        function test_versionManifestCodes_data() {
            return [
                { tag: "stored id is current", curVerId: "vid-102", code: 0, ver: "1.0.2", id: "vid-102", switched: false },
                { tag: "another id", curVerId: "vid-100", code: 1, ver: "1.0.2", id: "vid-102", switched: false },
                { tag: "nothing stored yet", curVerId: "", code: 1, ver: "1.0.2", id: "vid-102", switched: false },
                { tag: "empty id in the reply", curVerId: "vid-100", code: 1, ver: "1.0.2", id: "", switched: false,
                  manifest: JSON.stringify({ data: { hotVersion: "1.0.2", hotVersionId: "" } }) },
                { tag: "numeric version and id", curVerId: "102", code: 0, ver: "3", id: "102", switched: false,
                  manifest: JSON.stringify({ data: { hotVersion: 3, hotVersionId: 102 } }) },
                { tag: "id neither text nor number", curVerId: "vid-100", code: -2, ver: null, id: null, switched: true,
                  manifest: JSON.stringify({ data: { hotVersion: "1.0.2", hotVersionId: true } }) },
                { tag: "{}", fault: "empty", curVerId: "vid-100", code: -2, ver: null, id: null, switched: true },
                { tag: "not JSON", fault: "notjson", curVerId: "vid-100", code: -2, ver: null, id: null, switched: true },
                { tag: "data without version", curVerId: "vid-100", code: -2, ver: null, id: "vid-9", switched: true,
                  manifest: JSON.stringify({ data: { hotVersionId: "vid-9" } }) },
                { tag: "HTTP 500", fault: "500", curVerId: "vid-100", code: -1, ver: null, id: null, switched: true },
                { tag: "time-out", fault: "hang", curVerId: "vid-100", code: -1, ver: null, id: null, switched: true }
            ];
        }

        function test_versionManifestCodes(row) {
            if (row.manifest)
                $updateServer.setManifest("version_manifest_3.json", row.manifest);
            if (row.fault)
                $updateServer.setFault(row.fault, 1);
            var result = runQuery(function() {
                UpdateManager.queryUpdateManifest($clientConfig.gameId, "1.0.0", row.curVerId, record);
            }, row.switched, row.fault);
            compare(result, [row.ver, row.id, row.code]);
        }

        function test_launcherManifestCodes_data() {
            return [
                { tag: "no update", result: [0, false, ""], switched: false },
                { tag: "forced update", result: [0, true, "http://127.0.0.1:9/setup-1.3.0.exe"], switched: false,
                  manifest: JSON.stringify({ data: { pkgForceUpdate: true, appUrl: "http://127.0.0.1:9/setup-1.3.0.exe" } }) },
                { tag: "{}", fault: "empty", result: [-1, false, ""], switched: true },
                { tag: "not JSON", fault: "notjson", result: [-1, false, ""], switched: true },
                { tag: "HTTP 500", fault: "500", result: [-1, false, ""], switched: true },
                { tag: "time-out", fault: "hang", result: [-1, false, ""], switched: true }
            ];
        }

        function test_launcherManifestCodes(row) {
            if (row.manifest)
                $updateServer.setManifest("version_manifest_2.json", row.manifest);
            if (row.fault)
                $updateServer.setFault(row.fault, 1);
            var result = runQuery(function() {
                UpdateManager.queryLauncherUpdateManifest($clientConfig.gameId, record);
            }, row.switched, row.fault);
            compare(result, row.result);
        }

        function test_projectManifestCodes_data() {
            return [
                { tag: "file list", result: [0, hosts, fileList, "vid-102"], switched: false },
                { tag: "numeric id", result: [0, hosts, fileList, "20260101"], switched: false,
                  manifest: JSON.stringify({ data: { hosts: hosts, fileList: fileList, hotVersionId: 20260101 } }) },
                { tag: "{}", fault: "empty", result: [-2, null, null, null], switched: true },
                { tag: "not JSON", fault: "notjson", result: [-2, null, null, null], switched: true },
                { tag: "data without file list", result: [-2, null, null, null], switched: true,
                  manifest: JSON.stringify({ data: { hosts: hosts, hotVersionId: "vid-102" } }) },
                { tag: "HTTP 500", fault: "500", result: [-1, null, null, null], switched: true },
                { tag: "time-out", fault: "hang", result: [-1, null, null, null], switched: true }
            ];
        }

        function test_projectManifestCodes(row) {
            if (row.manifest)
                $updateServer.setManifest("project_manifest.json", row.manifest);
            if (row.fault)
                $updateServer.setFault(row.fault, 1);
            var result = runQuery(function() {
                UpdateManager.queryUpdatePackageManifest($clientConfig.gameId, "1.0.0", "1.0.2", record);
            }, row.switched, row.fault);
            compare(result, row.result);
        }

        function test_failuresMoveTheNextRequestToTheOtherHost() {
            var first = prefixOf($clientConfig.updateHost);
            $updateServer.setFault("500", 1);
            UpdateManager.queryUpdateManifest($clientConfig.gameId, "1.0.0", "vid-100", record);
            tryVerify(function() { return calls.length === 1; }, 5000);
            UpdateManager.queryUpdateManifest($clientConfig.gameId, "1.0.0", "vid-100", record);
            tryVerify(function() { return calls.length === 2; }, 5000);
            compare(calls[1][2], 1);
            var requests = $updateServer.requests();
            compare(requests.length, 2);
            compare(requests[0].prefix, first);
            compare(requests[1].prefix, first === "/u.update" ? "/u-bak.update" : "/u.update");
        }

        function test_requestWithoutParentHasNoTimer() {
            var failures = [];
            var bodies = [];
            Http.httpGET(null, $clientConfig.updateHost + "/open-api/version/manifest",
                         { projectType: "3", missing: undefined },
                         function(text) { bodies.push(text); },
                         function(status, response) { failures.push([status, response]); });
            compare($updateServer.timerChildCount(root), 0);
            tryVerify(function() { return bodies.length === 1; }, 5000);
            compare(bodies[0], versionManifest);
            compare(failures.length, 0);
            var target = $updateServer.requests()[0].target;
            compare(target.substring(target.indexOf("?")), "?projectType=3&missing=undefined");
        }

        function test_statusFailureCarriesStatusAndBody() {
            $updateServer.setFault("500", 1);
            var failures = [];
            Http.httpGET(root, $clientConfig.updateHost + "/open-api/version/manifest", [["projectType", "3"]],
                         function(text) { failures.push("success"); },
                         function(status, response) { failures.push([status, response]); });
            tryVerify(function() { return failures.length === 1; }, 5000);
            compare(failures[0], [500, "internal error"]);
            tryVerify(function() { return $updateServer.timerChildCount(root) === 0; }, 2000);
        }
    }
}
