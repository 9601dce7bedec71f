import QtQuick 2.15
import QtTest 1.15
import "qrc:/js/LaunchTexts.js" as LaunchTexts

TestCase {
    name: "LaunchTexts"

    function test_remaining_time_data() {
        return [
            {tag: "not downloading", status: 3, completed: 0, total: 100, speed: 10, expected: ""},
            {tag: "no status", status: 0, completed: 0, total: 100, speed: 10, expected: ""},
            {tag: "no speed yet", status: 1, completed: 0, total: 100, speed: 0, expected: ""},
            {tag: "negative speed", status: 1, completed: 0, total: 100, speed: -5, expected: ""},
            {tag: "rounded up", status: 1, completed: 0, total: 1001, speed: 1000, expected: "剩余时间：00:00:02"},
            {tag: "exact seconds", status: 1, completed: 500, total: 3500, speed: 1000, expected: "剩余时间：00:00:03"},
            {tag: "minutes and hours", status: 1, completed: 0, total: 3723 * 1024, speed: 1024, expected: "剩余时间：01:02:03"},
            {tag: "more than 99 hours", status: 1, completed: 0, total: 360000, speed: 1, expected: "剩余时间：100:00:00"},
            {tag: "all done", status: 1, completed: 100, total: 100, speed: 50, expected: "剩余时间：00:00:00"},
            {tag: "completed beyond total", status: 1, completed: 120, total: 100, speed: 50, expected: "剩余时间：00:00:00"},
        ]
    }

    function test_remaining_time(data) {
        compare(LaunchTexts.remainingTimeText(data.status, data.completed, data.total, data.speed),
                data.expected)
    }

    function test_version_line_data() {
        return [
            {tag: "nothing known", cur: "", curId: "", latest: "", latestId: "", expected: ""},
            {tag: "stored only", cur: "1.0.3", curId: "v-20240101-abcdef", latest: "", latestId: "",
             expected: "当前版本1.0.3.bcdef"},
            {tag: "latest differs", cur: "1.0.3", curId: "id-0000012345", latest: "1.1.0", latestId: "id-0000067890",
             expected: "当前版本1.0.3.12345 | 最新版本1.1.0.67890"},
            {tag: "latest equals stored", cur: "1.1.0", curId: "same-id-99999", latest: "1.1.0", latestId: "same-id-99999",
             expected: "当前版本1.1.0.99999"},
            {tag: "short ids kept whole", cur: "2.0", curId: "ab", latest: "2.1", latestId: "cd",
             expected: "当前版本2.0.ab | 最新版本2.1.cd"},
            {tag: "not installed yet", cur: "", curId: "", latest: "1.1.0", latestId: "abcdefgh",
             expected: "最新版本1.1.0.defgh"},
        ]
    }

    function test_version_line(data) {
        compare(LaunchTexts.versionLineText(data.cur, data.curId, data.latest, data.latestId),
                data.expected)
    }

    function test_pause_seconds_data() {
        return [
            {tag: "a fraction counts as a second", now: 10001, paused: 10000, expected: 1},
            {tag: "whole seconds", now: 13000, paused: 10000, expected: 3},
            {tag: "just over", now: 13001, paused: 10000, expected: 4},
            {tag: "no pause recorded", now: 13001, paused: 0, expected: 0},
        ]
    }

    function test_pause_seconds(data) {
        compare(LaunchTexts.pauseSeconds(data.now, data.paused), data.expected)
    }

    function test_paused_text_data() {
        return [
            {tag: "speed dropped", text: "下载中 42%（1.00MB/2.00MB）512.00KB/s", expected: "暂停中 42%（1.00MB/2.00MB）"},
            {tag: "no speed yet", text: "下载中 0%（0.00B/2.00MB）", expected: "暂停中 0%（0.00B/2.00MB）"},
            {tag: "other texts kept", text: "请求中……", expected: "请求中……"},
        ]
    }

    function test_paused_text(data) {
        compare(LaunchTexts.pausedProgressText(data.text), data.expected)
    }

    function test_per_mille_text_data() {
        return [
            {tag: "start", perMille: 0, expected: "校验文件中(0.0%)，请勿关闭！"},
            {tag: "one decimal", perMille: 125, expected: "校验文件中(12.5%)，请勿关闭！"},
            {tag: "done", perMille: 1000, expected: "校验文件中(100.0%)，请勿关闭！"},
        ]
    }

    function test_per_mille_text(data) {
        compare(LaunchTexts.perMilleText("校验文件中", data.perMille), data.expected)
    }
}
