.pragma library
.import "RealUpdateManager.js" as Real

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

// The progress texts are the real module's.
function makeBytesVisual(bytes) {
    return Real.makeBytesVisual(bytes);
}

function makeUpdateShowMessage(status, completedBytes, totalBytes, speed, unzipPercent) {
    return Real.makeUpdateShowMessage(status, completedBytes, totalBytes, speed, unzipPercent);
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
