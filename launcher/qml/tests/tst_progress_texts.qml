import QtQuick 2.15
import QtTest 1.15
import "../js/UpdateManager.js" as UpdateManager

TestCase {
    name: "ProgressTexts"

    function test_makeBytesVisual_data() {
        return [
            { tag: "zero", bytes: 0, text: "0.00B" },
            { tag: "one byte", bytes: 1, text: "1.00B" },
            { tag: "1024 stays bytes", bytes: 1024, text: "1024.00B" },
            { tag: "1025 is kilobytes", bytes: 1025, text: "1.00KB" },
            { tag: "one and a half KB", bytes: 1536, text: "1.50KB" },
            { tag: "rounds to two decimals", bytes: 1023 * 1024 + 1000, text: "1023.98KB" },
            { tag: "1 MiB stays KB", bytes: 1048576, text: "1024.00KB" },
            { tag: "just over 1 MiB", bytes: 1048577, text: "1.00MB" },
            { tag: "gigabytes", bytes: 3 * 1073741824 + 1, text: "3.00GB" },
            { tag: "no unit above GB", bytes: 5 * 1099511627776, text: "5120.00GB" }
        ];
    }

    function test_makeBytesVisual(row) {
        compare(UpdateManager.makeBytesVisual(row.bytes), row.text);
    }

    function test_makeUpdateShowMessage_data() {
        return [
            { tag: "downloading", args: [1, 512, 1024, 2048, 0], text: "下载中 50%（512.00B/1024.00B）2.00KB/s" },
            { tag: "percent rounds down, no speed measured yet", args: [1, 999, 1000, 0, 0], text: "下载中 99%（999.00B/1000.00B）" },
            { tag: "total not known yet", args: [1, 0, 0, 0, 0], text: "下载中 0%（0.00B/0.00B）" },
            { tag: "done", args: [1, 1073741824, 1073741824, 5242880, 0], text: "下载中 100%（1024.00MB/1024.00MB）5.00MB/s" },
            { tag: "verifying", args: [2, 1, 2, 3, 4], text: "校验中……" },
            { tag: "unpacking, no percent", args: [3, 0, 0, 0, 0], text: "正在解压资源，请勿关闭……" },
            { tag: "unpacking with percent", args: [3, 0, 0, 0, 50], text: "正在解压资源(50%)，请勿关闭……" },
            { tag: "creating files", args: [4, 0, 0, 0, 0], text: "正在创建文件……" },
            { tag: "requesting", args: [5, 0, 0, 0, 0], text: "请求中……" },
            { tag: "status 0", args: [0, 0, 0, 0, 0], text: "更新完成" },
            { tag: "unknown status", args: [6, 0, 0, 0, 0], text: "更新完成" }
        ];
    }

    function test_makeUpdateShowMessage(row) {
        compare(UpdateManager.makeUpdateShowMessage.apply(null, row.args), row.text);
    }

    function test_shouldVersionUpdate_data() {
        return [
            { tag: "equal", cur: "vid-1", target: "vid-1", result: 0 },
            { tag: "different", cur: "vid-1", target: "vid-2", result: 1 },
            { tag: "empty target", cur: "vid-1", target: "", result: 1 },
            { tag: "both empty", cur: "", target: "", result: 0 },
            { tag: "case matters", cur: "VID-1", target: "vid-1", result: 1 }
        ];
    }

    function test_shouldVersionUpdate(row) {
        compare(UpdateManager.shouldVersionUpdate(row.cur, row.target), row.result);
    }
}
