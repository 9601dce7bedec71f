.pragma library
.import "HttpClient.js" as Http

// Requests to the update server (version and project manifests) and the progress texts.
// Result codes: 1 another game version is current, 0 success / current, -1 the request failed
// (also an unreadable launcher manifest), -2 the reply is not JSON or lacks "data".
// Every failure moves the update host on by one; every callback is called once.

var versionSettings = null;
var clientConfig = null;
var parentItem = null;

var kVersionManifestPath = "open-api/version/manifest";
var kProjectManifestPath = "open-api/project/manifest";

// settings: the stored version settings; config: $clientConfig; parent: owner of the
// requests' time-out timers.
function init(settings, config, parent) {
    versionSettings = settings;
    clientConfig = config;
    parentItem = parent;
    Http.setClientConfig(config);
}

function manifestUrl(path) {
    return clientConfig.updateHost + "/" + path;
}

// Returns the reply's "data" object, or null when the text is not JSON or has none.
function replyData(responseText, what) {
    var reply;
    try {
        reply = JSON.parse(responseText);
    } catch (e) {
        console.warn(what + " " + responseText + " Parse Json Failed : " + e);
        return null;
    }
    if (reply === null || typeof reply !== "object" || reply.data === null || typeof reply.data !== "object") {
        console.warn(what + " " + responseText + " Parse Json Failed : no data");
        return null;
    }
    return reply.data;
}

// Returns a reply's version or id as text: strings as they are, numbers as their decimal text,
// anything else null.
function versionText(value) {
    if (typeof value === "string")
        return value;
    if (typeof value === "number" && isFinite(value))
        return String(value);
    return null;
}

function shouldVersionUpdate(curVerId, targetVerId) {
    return curVerId === targetVerId ? 0 : 1;
}

// callback(latestVer, latestVerId, code)
function queryUpdateManifest(gameId, curVer, curVerId, callback) {
    var params = [
        ["deviceId", clientConfig.deviceId],
        ["gameId", gameId],
        ["zoneId", clientConfig.zoneId],
        ["packageName", clientConfig.packageName],
        ["packageVersionCode", clientConfig.packageVersionCode],
        ["platformId", clientConfig.platformId],
        ["channelId", clientConfig.channelId],
        ["cochannelId", clientConfig.cochannelId],
        ["hotVersion", curVer],
        ["hotVersionId", curVerId],
        ["projectType", "3"],
        ["branchCode", clientConfig.branchCode]
    ];
    Http.httpGET(parentItem, manifestUrl(kVersionManifestPath), params, function(responseText) {
        console.log("Receive Version Manifest: " + responseText);
        var data = replyData(responseText, "Version Manifest");
        var latestVerId = data !== null ? versionText(data.hotVersionId) : null;
        var latestVer = data !== null ? versionText(data.hotVersion) : null;
        if (latestVerId === null || latestVer === null) {
            clientConfig.switchHost();
            callback(null, latestVerId, -2);
            return;
        }
        callback(latestVer, latestVerId, shouldVersionUpdate(curVerId, latestVerId));
    }, function(code, response) {
        console.warn("Query Version Manifest Failed: " + code);
        clientConfig.switchHost();
        callback(null, null, -1);
    });
}

// callback(code, pkgForceUpdate, appUrl)
function queryLauncherUpdateManifest(gameId, callback) {
    var params = [
        ["deviceId", clientConfig.deviceId],
        ["gameId", gameId],
        ["zoneId", clientConfig.zoneId],
        ["projectType", "2"],
        ["packageName", clientConfig.packageName],
        ["packageVersionCode", clientConfig.packageVersionCode],
        ["platformId", clientConfig.platformId],
        ["channelId", clientConfig.channelId],
        ["cochannelId", clientConfig.cochannelId],
        ["branchCode", clientConfig.branchCode]
    ];
    Http.httpGET(parentItem, manifestUrl(kVersionManifestPath), params, function(responseText) {
        console.log("Receive Version Manifest: " + responseText);
        var data = replyData(responseText, "Version Manifest");
        if (data === null) {
            clientConfig.switchHost();
            callback(-1, false, "");
            return;
        }
        callback(0, data.pkgForceUpdate === true, typeof data.appUrl === "string" ? data.appUrl : "");
    }, function(code, response) {
        console.warn("Query Version Manifest Failed: " + code);
        clientConfig.switchHost();
        callback(-1, false, "");
    });
}

// callback(code, hosts, fileList, hotVersionId)
function queryUpdatePackageManifest(gameId, curVer, targetVer, callback) {
    var params = [
        ["deviceId", clientConfig.deviceId],
        ["gameId", gameId],
        ["zoneId", clientConfig.zoneId],
        ["platformId", clientConfig.platformId],
        ["channelId", clientConfig.channelId],
        ["cochannelId", clientConfig.cochannelId],
        ["hotVersion", curVer],
        ["hotVersionId", ""],
        ["targetVersion", targetVer],
        ["packageName", clientConfig.packageName],
        ["packageVersionCode", clientConfig.packageVersionCode],
        ["projectType", "3"],
        ["branchCode", clientConfig.branchCode]
    ];
    Http.httpGET(parentItem, manifestUrl(kProjectManifestPath), params, function(responseText) {
        var data = replyData(responseText, "Project Manifest");
        var hotVersionId = data !== null ? versionText(data.hotVersionId) : null;
        if (data === null || !Array.isArray(data.hosts) || !Array.isArray(data.fileList) || hotVersionId === null) {
            clientConfig.switchHost();
            callback(-2, null, null, null);
            return;
        }
        callback(0, data.hosts, data.fileList, hotVersionId);
    }, function(code, response) {
        console.warn("Query Project Manifest Failed: " + code);
        clientConfig.switchHost();
        callback(-1, null, null, null);
    });
}

function makeBytesVisual(bytes) {
    var units = ["B", "KB", "MB", "GB"];
    var value = Number(bytes);
    var level = 0;
    while (value > 1024 && level < 3) {
        value /= 1024;
        ++level;
    }
    return value.toFixed(2) + units[level];
}

function makeUpdateShowMessage(status, completedBytes, totalBytes, speed, unzipPercent) {
    switch (status) {
    case 1: {
        // Nothing known yet reads as 0 %, never as "NaN%".
        var percent = totalBytes > 0 ? Math.floor(completedBytes / totalBytes * 100) : 0;
        // A speed shows only once one has been measured: a run that just started has none.
        return qsTr("下载中 ") + percent + "%（" + makeBytesVisual(completedBytes) + "/"
                + makeBytesVisual(totalBytes) + "）" + (speed > 0 ? makeBytesVisual(speed) + "/s" : "");
    }
    case 2:
        return qsTr("校验中……");
    case 3:
        return qsTr("正在解压资源") + (unzipPercent !== 0 ? "(" + unzipPercent + "%)" : "") + qsTr("，请勿关闭……");
    case 4:
        return qsTr("正在创建文件……");
    case 5:
        return qsTr("请求中……");
    default:
        return qsTr("更新完成");
    }
}
