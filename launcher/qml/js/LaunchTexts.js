.pragma library

// Texts and rules of the launch control bar, kept free of QML objects so they can be checked
// as tables.

function twoDigits(n) {
    var text = String(n);
    return text.length < 2 ? "0" + text : text;
}

// "剩余时间：HH:MM:SS" while downloading, empty otherwise.
function remainingTimeText(status, completedBytes, totalBytes, speed) {
    if (status !== 1)
        return "";
    if (!(speed > 0))
        return qsTr("剩余时间：") + "00:00:00";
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

// The main button's text; `s` carries the control bar's flags, `hovered` and, while a click is
// processed, the text it had when clicked.
function mainButtonText(s) {
    if (s.isButtonProcessing)
        return s.processingText;
    if (s.isDownloading && !s.isDownloadPaused)
        return s.hovered ? qsTr("下载暂停") : qsTr("正在下载");
    if (s.isDownloadPaused)
        return s.hovered ? qsTr("继续下载") : qsTr("已暂停");
    if (s.isUpdateLauncherPage || (s.btnUpdateLauncherVisible && s.btnUpdateLauncherEnable))
        return qsTr("更新启动器");
    if (s.btnDownloadGameVisible)
        return qsTr("下载游戏");
    if (s.btnUpdateGameVisible)
        return qsTr("更新游戏");
    return qsTr("开始游戏");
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
