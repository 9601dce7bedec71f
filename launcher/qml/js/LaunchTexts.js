.pragma library

// Texts and rules of the launch control bar, kept free of QML objects so they can be checked
// as tables.

function twoDigits(n) {
    var text = String(n);
    return text.length < 2 ? "0" + text : text;
}

// "剩余时间：HH:MM:SS" while downloading once a speed has been measured, empty otherwise.
function remainingTimeText(status, completedBytes, totalBytes, speed) {
    if (status !== 1 || !(speed > 0))
        return "";
    var remaining = Math.max(0, totalBytes - completedBytes);
    var seconds = Math.ceil(remaining / speed);
    var hours = Math.floor(seconds / 3600);
    var minutes = Math.floor((seconds % 3600) / 60);
    return qsTr("剩余时间：") + twoDigits(hours) + ":" + twoDigits(minutes) + ":"
            + twoDigits(seconds % 60);
}

function lastFive(id) {
    var text = id ? String(id) : "";
    return text.length > 5 ? text.substring(text.length - 5) : text;
}

// "当前版本1.2.0.abcde | 最新版本1.3.0.fghij"; the latest part only when its id differs.
function versionLineText(curVersion, curVersionId, latestVersion, latestVersionId) {
    var parts = [];
    if (curVersion)
        parts.push(qsTr("当前版本") + curVersion + "." + lastFive(curVersionId));
    if (latestVersion && String(curVersionId || "") !== String(latestVersionId || ""))
        parts.push(qsTr("最新版本") + latestVersion + "." + lastFive(latestVersionId));
    return parts.join(" | ");
}

// What a run of the control bar is, as currentTaskType holds it.
var RunType = {
    download: "download",
    updateGame: "updateGame",
    updateLauncher: "updateLauncher"
};

// What a run is called in the analytics events (down_type).
var DownloadType = {
    download: "游戏下载",
    update: "游戏冷更",
    repair: "游戏修复"
};

// The main button's modes; each gives the button its text, its click and its look.
var ButtonMode = {
    downloading: "downloading",
    paused: "paused",
    updateLauncher: "updateLauncher",
    download: "download",
    update: "update",
    start: "start"
};

// The main button's mode from the control bar's flags `s`, first rule that applies.
function mainButtonMode(s) {
    if (s.isDownloading && !s.isDownloadPaused)
        return ButtonMode.downloading;
    if (s.isDownloadPaused)
        return ButtonMode.paused;
    if (s.isUpdateLauncherPage || (s.btnUpdateLauncherVisible && s.btnUpdateLauncherEnable))
        return ButtonMode.updateLauncher;
    if (s.btnDownloadGameVisible)
        return ButtonMode.download;
    if (s.btnUpdateGameVisible)
        return ButtonMode.update;
    return ButtonMode.start;
}

// The text of a mode, under the mouse or not.
function mainButtonText(mode, hovered) {
    switch (mode) {
    case ButtonMode.downloading:
        return hovered ? qsTr("下载暂停") : qsTr("正在下载");
    case ButtonMode.paused:
        return hovered ? qsTr("继续下载") : qsTr("已暂停");
    case ButtonMode.updateLauncher:
        return qsTr("更新启动器");
    case ButtonMode.download:
        return qsTr("下载游戏");
    case ButtonMode.update:
        return qsTr("更新游戏");
    default:
        return qsTr("开始游戏");
    }
}

// The paused background shows while the button reads "已暂停".
function showsPausedLook(mode, hovered, processing) {
    return !processing && mode === ButtonMode.paused && !hovered;
}

// Never while unpacking; always while downloading or paused (the button pauses and resumes);
// otherwise only when neither the game nor a repair runs.
function mainButtonEnabled(s) {
    if (s.isExtracting)
        return false;
    if (s.isDownloading || s.isDownloadPaused)
        return true;
    return !s.isGameRunning && !s.isRepairing;
}

// Whole seconds since the pause, rounded up; 0 when no pause was recorded.
function pauseSeconds(nowMs, pauseTimestampMs) {
    if (!(pauseTimestampMs > 0))
        return 0;
    return Math.max(0, Math.ceil((nowMs - pauseTimestampMs) / 1000));
}

// The bar text of a paused download: "暂停中" in place of "下载中", and no speed, which a
// paused run does not have.
function pausedProgressText(text) {
    return text.replace(qsTr("下载中"), qsTr("暂停中")).replace(/）[^）]*$/, "）");
}

// "正在修复中(12.5%)，请勿关闭！" and the like: per mille shown as a percentage with one decimal.
function perMilleText(prefix, perMille) {
    return prefix + "(" + (perMille / 10).toFixed(1) + "%)" + qsTr("，请勿关闭！");
}
