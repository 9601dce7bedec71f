.pragma library

// Stand-in of the update-server request module for the window's tests: every request is kept
// with its callback until the test answers it.

var requests = [];
var initArguments = null;

function init(versionSettings, clientConfig, parent) {
    initArguments = {"versionSettings": versionSettings, "clientConfig": clientConfig,
                     "parent": parent};
}

function queryUpdateManifest(gameId, curVer, curVerId, callback) {
    requests.push({"name": "version", "args": [gameId, curVer, curVerId], "callback": callback});
}

function queryLauncherUpdateManifest(gameId, callback) {
    requests.push({"name": "launcher", "args": [gameId], "callback": callback});
}

function queryUpdatePackageManifest(gameId, curVer, targetVer, callback) {
    requests.push({"name": "package", "args": [gameId, curVer, targetVer], "callback": callback});
}

function makeBytesVisual(bytes) {
    var units = ["B", "KB", "MB", "GB"];
    var level = 0;
    var value = bytes;
    while (value > 1024 && level < 3) {
        value /= 1024;
        level++;
    }
    return value.toFixed(2) + units[level];
}

function makeUpdateShowMessage(status, completedBytes, totalBytes, speed, unzipPercent) {
    switch (status) {
    case 1:
        var percent = totalBytes > 0 ? Math.floor(completedBytes / totalBytes * 100) : 0;
        return "下载中 " + percent + "%（" + makeBytesVisual(completedBytes) + "/"
                + makeBytesVisual(totalBytes) + "）" + makeBytesVisual(speed) + "/s";
    case 2: return "校验中……";
    case 3: return "正在解压资源" + (unzipPercent !== 0 ? "(" + unzipPercent + "%)" : "") + "，请勿关闭……";
    case 4: return "正在创建文件……";
    case 5: return "请求中……";
    default: return "更新完成";
    }
}

// --- test side ---

function reset() {
    requests = [];
    initArguments = null;
}

function pending(name) {
    return requests.filter(function (r) { return r.name === name && !r.answered; });
}

// Answers the oldest unanswered request of that name with the callback's arguments.
function answer(name, args) {
    var open = pending(name);
    if (open.length === 0)
        throw new Error("no pending " + name + " request");
    open[0].answered = true;
    open[0].callback.apply(null, args);
}
