import QtQuick 2.15
import QtTest 1.15

// The operation panels against the local content server: the switch, the banner windows and
// wrapping, the news pages, the requests as sent and the links that may open.
Item {
    id: host
    width: 1280
    height: 730

    property var opened: []

    readonly property string farWindow: "2020-01-01 00:00:00,2099-12-31 23:59:59"

    function reply(data) {
        return JSON.stringify({ code: 0, message: "", data: data })
    }

    function banner(name, time) {
        return { image: "", targetUrl: "https://example.com/" + name, time: time }
    }

    function article(title, label, endTime) {
        return { title: title, startTime: "2024-03-05 09:07:03", endTime: endTime === undefined ? "" : endTime,
                 link: "https://example.com/news/" + title, label: label }
    }

    function setContent(switchModule, banners, tabs, pages) {
        $contentServer.setReply("switch.json", reply({ data: [{ module: switchModule }] }))
        $contentServer.setReply("community.json", reply({ data: [
            { icon: "", selectedIcon: "", qrcode: "", qrcodeTitle: "", linkTitle: "", linkUrl: "https://example.com/c" }] }))
        $contentServer.setReply("banner.json", reply({ data: banners }))
        $contentServer.setReply("news_labels.json", reply({ data: [{ label: tabs }] }))
        for (var name in pages)
            $contentServer.setReply(name, pages[name])
    }

    function defaultContent(switchModule) {
        setContent(switchModule, [banner("a", farWindow)], { "7": { name: "公告", enable: true, order: 1 } },
                   { "news_list_7_1.json": reply({ pageNum: 1, pages: 1, data: [article("one", "7")] }) })
    }

    Component {
        id: controllerComponent
        Loader {
            anchors.fill: parent
            source: "qrc:/operation/OperationController.qml"
            onLoaded: item.openUrlHandler = function (url) { host.opened.push(url) }
        }
    }

    TestCase {
        id: testCase
        name: "OperationPanels"
        when: windowShown

        property var loader: null

        function init() {
            $contentServer.reset()
            host.opened = []
        }

        function cleanup() {
            if (loader) {
                loader.destroy()
                loader = null
                wait(0)
            }
        }

        function requestsOf(path) {
            return $contentServer.requests().filter(function (r) { return r.path === path })
        }

        // Creates the panels and waits until the switch and every panel's first request answered.
        function start() {
            loader = createTemporaryObject(controllerComponent, host)
            tryVerify(function () { return loader.status === Loader.Ready }, 5000)
            var root = loader.item
            tryVerify(function () { return root.switchAnswered }, 5000, "switch answered")
            return root
        }

        function waitForBanners(root, count) {
            tryCompare(root.banner, "count", count, 5000)
        }

        function test_switch_data() {
            return [
                { tag: "text 1 shows, 2 and 0 hide", module: { community: "1", banner: 2, information: 0 },
                  fault: "none", shown: [true, false, false] },
                { tag: "all shown", module: { community: 1, banner: 1, information: "1" }, fault: "none",
                  shown: [true, true, true] },
                { tag: "reply not JSON", module: { community: 1, banner: 1, information: 1 }, fault: "notjson",
                  shown: [false, false, false] },
                { tag: "code not 0", module: { community: 1, banner: 1, information: 1 }, fault: "code",
                  shown: [false, false, false] },
                { tag: "HTTP 500", module: { community: 1, banner: 1, information: 1 }, fault: "500",
                  shown: [false, false, false] },
                { tag: "empty data", module: { community: 1, banner: 1, information: 1 }, fault: "empty",
                  shown: [false, false, false] },
            ]
        }

        function test_switch(data) {
            defaultContent(data.module)
            verify($contentServer.setFault(data.fault, -1, "/switch"))
            var root = start()
            // Every panel has content: only the switch decides.
            tryVerify(function () { return root.community.hasEntries && root.banner.count === 1 && root.news.hasTabs }, 5000)
            compare(root.community.visible, data.shown[0], "community")
            compare(root.banner.visible, data.shown[1], "banner")
            compare(root.news.visible, data.shown[2], "news")
        }

        function test_requests_as_sent() {
            defaultContent({ community: 1, banner: 1, information: 1 })
            var root = start()
            var paths = ["/banner", "/community", "/news/labels", "/news/list", "/switch"]
            tryVerify(function () { return paths.every(function (p) { return requestsOf(p).length > 0 }) }, 5000)
            // The last of each path: a request of the previous case may still have come in first.
            var requests = paths.map(function (p) { var list = requestsOf(p); return list[list.length - 1] })
            // No leading zeros, month from 1.
            var now = "\\d{4}-([1-9]|1[0-2])-([1-9]|[12]\\d|3[01]) (\\d|1\\d|2[0-3]):(\\d|[1-5]\\d):(\\d|[1-5]\\d)"
            var expected = {
                "/switch": [["cochannel", "^渠道 3/a&b$"]],
                "/community": [["cochannel", "^渠道 3/a&b$"]],
                "/banner": [["cochannel", "^渠道 3/a&b$"], ["time", "^" + now + "," + now + "$"]],
                "/news/labels": [["cochannel", "^渠道 3/a&b$"]],
                "/news/list": [["cochannel", "^渠道 3/a&b$"], ["startTime", "^1970-0-0 0:0:0," + now + "$"],
                               ["endTime", "^" + now + ",2099-12-31 23:59:59$"], ["enable", "^true$"],
                               ["pageNum", "^1$"], ["label", "^7$"], ["pageSize", "^3$"]],
            }
            for (var i = 0; i < requests.length; ++i) {
                var r = requests[i]
                compare(r.prefix, "/static/qmvpclauncher", r.path)
                var want = expected[r.path]
                compare(r.query.length, want.length, r.path + " " + JSON.stringify(r.query))
                for (var k = 0; k < want.length; ++k) {
                    compare(r.query[k][0], want[k][0], r.path)
                    verify(new RegExp(want[k][1]).test(r.query[k][1]), r.path + " " + r.query[k][0] + "=" + r.query[k][1])
                }
                verify(r.headers.traceid.length > 0, "traceid header")
            }
        }

        function test_banner_windows_data() {
            return [
                { tag: "open window", time: "2020-01-01 00:00:00,2099-12-31 23:59:59", shows: true },
                { tag: "no leading zeros", time: "2020-1-1 0:0:0,2099-1-1 9:5:0", shows: true },
                { tag: "begin only, runs until now", time: "2020-01-01 00:00:00", shows: true },
                { tag: "ended", time: "2020-01-01 00:00:00,2021-01-01 00:00:00", shows: false },
                { tag: "not begun", time: "2098-01-01 00:00:00,2099-01-01 00:00:00", shows: false },
                { tag: "no window", time: "", shows: false },
                { tag: "unreadable window", time: "soon,later", shows: false },
                { tag: "empty end, runs until now", time: "2020-01-01 00:00:00,", shows: true },
                { tag: "blank end, runs until now", time: "2020-1-1 0:0:0, ", shows: true },
                { tag: "no begin", time: ",2099-12-31 23:59:59", shows: false },
                // Not carried over into real dates (month 13 of 2019 would be January 2020).
                { tag: "month 13", time: "2019-13-01 00:00:00,2099-12-31 23:59:59", shows: false },
                { tag: "day 99", time: "2019-12-99 00:00:00", shows: false },
                { tag: "hour 24", time: "2020-01-01 24:00:00,2099-12-31 23:59:59", shows: false },
                { tag: "end on 30 February", time: "2020-01-01 00:00:00,2099-02-30 00:00:00", shows: false },
                { tag: "29 February of a leap year", time: "2020-02-29 00:00:00,2099-12-31 23:59:59", shows: true },
            ]
        }

        function test_banner_windows(data) {
            setContent({ banner: 1 }, [banner("always", farWindow), banner("tested", data.time)], {}, {})
            var root = start()
            waitForBanners(root, data.shows ? 2 : 1)
            compare(root.banner.banners[root.banner.count - 1].targetUrl,
                    data.shows ? "https://example.com/tested" : "https://example.com/always")
            // The wrapping copies: the last banner first, the first banner last.
            compare(root.banner.slides.length, root.banner.count + 2)
            compare(root.banner.position, 1)
        }

        function test_banner_wraps_at_both_ends() {
            setContent({ banner: 1 }, [banner("a", farWindow), banner("b", farWindow), banner("c", farWindow)], {}, {})
            var root = start()
            waitForBanners(root, 3)
            var carousel = root.banner
            carousel.moveDuration = 50
            // Back from the first banner: through the leading copy onto the real last one.
            carousel.step(-1)
            compare(carousel.current, 2)
            compare(carousel.position, 0)
            tryCompare(carousel, "position", 3, 3000)
            tryCompare(carousel, "blocked", false, 3000)
            // On from the last banner: through the trailing copy onto the real first one.
            carousel.step(1)
            compare(carousel.current, 0)
            compare(carousel.position, 4)
            tryCompare(carousel, "position", 1, 3000)
            tryCompare(carousel, "blocked", false, 3000)
            // The timer does the same at the end of the row.
            carousel.showBanner(2)
            tryCompare(carousel, "moving", false, 3000)
            compare(carousel.position, 3)
            carousel.autoInterval = 100
            carousel.autoTimer.restart()
            tryCompare(carousel, "current", 0, 3000)
            tryCompare(carousel, "position", 1, 3000)
            // Each picture opens its own link.
            carousel.autoTimer.stop()
            tryCompare(carousel, "moving", false, 3000)
            mouseClick(carousel, carousel.width / 2, carousel.height / 2)
            compare(host.opened, ["https://example.com/a"])
        }

        // What a player does by hand: the arrows on hover, the dots, a swipe past the first banner.
        function test_banner_arrows_dots_and_swipe() {
            setContent({ banner: 1 }, [banner("a", farWindow), banner("b", farWindow), banner("c", farWindow)], {}, {})
            var root = start()
            waitForBanners(root, 3)
            var carousel = root.banner
            carousel.moveDuration = 50
            var right = findChild(carousel, "bannerRightArrow")
            verify(right.visible)
            compare(right.opacity, 0)
            mouseMove(carousel, carousel.width / 2, carousel.height / 2)
            tryCompare(right, "opacity", 1, 3000)
            verify(!carousel.autoTimer.running, "the timer rests while the pointer is over the banners")
            mouseClick(right, right.width / 2, right.height / 2)
            compare(carousel.current, 1)
            compare(carousel.position, 2)
            tryCompare(carousel, "blocked", false, 3000)
            tryCompare(carousel, "moving", false, 3000)
            // The last dot, then the first one from there: on through the trailing copy.
            var third = findChild(carousel, "bannerDot2")
            mouseClick(third, third.width / 2, third.height / 2)
            compare(carousel.position, 3)
            tryCompare(carousel, "moving", false, 3000)
            var first = findChild(carousel, "bannerDot0")
            mouseClick(first, first.width / 2, first.height / 2)
            compare(carousel.current, 0)
            compare(carousel.position, 4)
            tryCompare(carousel, "position", 1, 3000)
            tryCompare(carousel, "moving", false, 3000)
            // Swiped right from the first banner: onto the leading copy, then the real last one.
            var list = findChild(carousel, "bannerList")
            mouseDrag(list, list.width * 0.2, list.height / 2, list.width * 0.7, 0)
            tryCompare(carousel, "moving", false, 5000)
            compare(carousel.position, 3)
            compare(carousel.current, 2)
            compare(list.contentX, list.originX + 3 * list.width)
        }

        function test_one_banner_stands_still() {
            setContent({ banner: 1 }, [banner("only", farWindow)], {}, {})
            var root = start()
            waitForBanners(root, 1)
            var carousel = root.banner
            verify(carousel.visible)
            carousel.autoInterval = 30
            carousel.autoTimer.restart()
            tryVerify(function () { return carousel.ticks >= 3 }, 3000)
            compare(carousel.position, 1)
            carousel.step(1)
            compare(carousel.position, 1)
            mouseMove(carousel, carousel.width / 2, carousel.height / 2)
            tryCompare(carousel, "hovered", true, 3000)
            verify(!findChild(carousel, "bannerLeftArrow").visible)
            verify(!findChild(carousel, "bannerRightArrow").visible)
        }

        function test_an_ended_window_asks_again_data() {
            var ended = "2020-01-01 00:00:00,2021-01-01 00:00:00"
            return [
                { tag: "one of two ended", shown: [banner("a", farWindow), banner("b", ended)],
                  served: [banner("a", farWindow)], left: 1 },
                { tag: "a lone banner ended", shown: [banner("a", ended)], served: [], left: 0 },
            ]
        }

        function test_an_ended_window_asks_again(data) {
            // Served with open windows first.
            setContent({ banner: 1 }, data.shown.map(function (b) {
                return { image: b.image, targetUrl: b.targetUrl, time: farWindow } }), {}, {})
            var root = start()
            waitForBanners(root, data.shown.length)
            var carousel = root.banner
            carousel.moveDuration = 30
            $contentServer.setReply("banner.json", reply({ data: data.served }))
            // As if a window closed while its banner was shown.
            carousel.banners = data.shown
            carousel.advance()
            tryCompare(carousel, "count", data.left, 5000)
            compare(requestsOf("/banner").length, 2)
            compare(carousel.visible, data.left > 0)
        }

        function test_news_pages_data() {
            var three = [article("1", "7"), article("2", "7"), article("3", "7")]
            return [
                { tag: "exactly three, no further page", pages: { "news_list_7_1.json": reply({ pageNum: 1, pages: 1, data: three }) },
                  firstCount: 3, firstRow: "", secondCount: 3, secondRow: "" },
                { tag: "two pages", pages: {
                      "news_list_7_1.json": reply({ pageNum: 1, pages: 2, data: three }),
                      "news_list_7_2.json": reply({ pageNum: 2, pages: 2, data: [article("4", "7"), article("5", "7")] }) },
                  firstCount: 3, firstRow: "more", secondCount: 5, secondRow: "end" },
                { tag: "ended, foreign, malformed and missing articles left out", pages: {
                      "news_list_7_1.json": reply({ pageNum: 1, pages: 3, data: three.concat([
                          article("old", "7", "2020-01-01 00:00:00"), article("other", "8"),
                          article("no real end", "7", "2099-13-01 00:00:00"), null, "7", [article("listed", "7")]]) }),
                      "news_list_7_2.json": reply({ pageNum: 2, pages: 3, data: [article("gone", "7", "2021-1-1 0:0:0")] }) },
                  firstCount: 3, firstRow: "more", secondCount: 3, secondRow: "" },
            ]
        }

        function test_news_pages(data) {
            setContent({ information: 1 }, [], {
                "9": { name: "活动", enable: true, order: 2 },
                "7": { name: "公告", enable: true, order: 1 },
                "8": { name: "隐藏", enable: false, order: 0 } }, data.pages)
            var root = start()
            tryCompare(root.news, "hasTabs", true, 5000)
            compare(root.news.tabs.map(function (t) { return t.id + ":" + t.name }), ["7:公告", "9:活动"])
            var list = root.news.listAt(0)
            tryCompare(list, "articleCount", data.firstCount, 5000)
            tryCompare(list, "loading", false, 5000)
            compare(list.extraRow, data.firstRow)
            list.loadNextPage()
            tryCompare(list, "loading", false, 5000)
            compare(list.articleCount, data.secondCount)
            compare(list.extraRow, data.secondRow)
            // One extra row at most, always last.
            compare(list.rows.get(list.rows.count - 1).kind, "more")
            compare(list.rows.count, data.secondCount + 1)
            // The second tab has its own list and first page.
            verify(requestsOf("/news/list").some(function (r) { return r.query[5][1] === "9" }))
        }

        function test_news_tabs_data() {
            return [
                { tag: "sorted by order, disabled left out",
                  labels: { "9": { name: "活动", enable: true, order: 2 }, "7": { name: "公告", enable: true, order: 1 },
                            "8": { name: "隐藏", enable: false, order: 0 } },
                  tabs: ["7:公告", "9:活动"] },
                { tag: "tabs without a name or no objects left out",
                  labels: { "1": { enable: true, order: 1 }, "2": { name: null, enable: true, order: 2 },
                            "3": { name: "", enable: true, order: 3 }, "4": null, "5": "公告", "6": [true],
                            "7": { name: "公告", enable: true, order: 7 } },
                  tabs: ["7:公告"] },
                { tag: "no tab left: hidden", labels: { "1": { name: null, enable: true, order: 1 }, "2": null },
                  tabs: [] },
            ]
        }

        function test_news_tabs(data) {
            setContent({ information: 1 }, [], data.labels, {})
            var root = start()
            tryVerify(function () { return requestsOf("/news/labels").length > 0 }, 5000)
            tryCompare(root.news, "hasTabs", data.tabs.length > 0, 5000)
            wait(200)  // the reply has been taken in
            compare(root.news.tabs.map(function (t) { return t.id + ":" + t.name }), data.tabs)
            compare(root.news.visible, data.tabs.length > 0)
        }

        function test_community_entries_data() {
            return [
                { tag: "no objects left out", entries: [null, "icon.png", 5, [{ icon: "" }], { icon: "" }, { linkUrl: "https://example.com/c" }],
                  count: 2 },
                { tag: "nothing left: no column", entries: [null, false], count: 0 },
            ]
        }

        function test_community_entries(data) {
            $contentServer.setReply("switch.json", reply({ data: [{ module: { community: 1 } }] }))
            $contentServer.setReply("community.json", reply({ data: data.entries }))
            var root = start()
            var panel = root.community
            tryVerify(function () { return requestsOf("/community").length > 0 }, 5000)
            tryCompare(panel, "hasEntries", data.count > 0, 5000)
            wait(200)  // the reply has been taken in
            compare(panel.entries.length, data.count)
            compare(panel.height, data.count > 0 ? data.count * 40 + (data.count - 1) * 16 : 0)
            for (var i = 0; i < data.count; ++i) {
                var icon = panel.iconAt(i)
                mouseMove(icon, icon.width / 2, icon.height / 2)
                tryCompare(panel.popup, "opened", true, 3000)
                compare(panel.selectedIndex, i)
            }
        }

        // The selected name shows the mask's gold, pale above and deep below; the others do not.
        function test_selected_tab_is_painted_through_the_mask() {
            setContent({ information: 1 }, [], { "7": { name: "公告", enable: true, order: 1 },
                                                 "9": { name: "活动", enable: true, order: 2 } }, {})
            var root = start()
            tryCompare(root.news, "hasTabs", true, 5000)
            var name = findChild(root.news, "maskedTabName")
            verify(name.visible)
            tryCompare(name, "available", true, 5000)
            tryVerify(function () { return name.isImageLoaded(name.maskSource) }, 5000, "mask loaded")
            var glyph = []
            tryVerify(function () {
                var pixels = name.getContext("2d").getImageData(0, 0, name.width, name.height).data
                glyph = []
                for (var i = 0; i < pixels.length; i += 4)
                    if (pixels[i + 3] === 255)
                        glyph.push({ y: Math.floor(i / 4 / name.width), r: pixels[i], g: pixels[i + 1], b: pixels[i + 2] })
                return glyph.length > 20
            }, 5000, "the name is drawn")
            var top = glyph[0], bottom = glyph[glyph.length - 1]
            verify(bottom.y - top.y > 8, "glyphs span rows " + top.y + " to " + bottom.y)
            // #f3eed5 would be the plain name: the mask's rows are warmer, and deepen downwards.
            verify(top.b > bottom.b + 60, JSON.stringify([top, bottom]))
            verify(bottom.r - bottom.b > 100, JSON.stringify(bottom))
            root.news.selectedTab = 1
            verify(!name.visible)
        }

        function test_failed_page_can_be_asked_again() {
            var three = [article("1", "7"), article("2", "7"), article("3", "7")]
            setContent({ information: 1 }, [], { "7": { name: "公告", enable: true, order: 1 } }, {
                "news_list_7_1.json": reply({ pageNum: 1, pages: 2, data: three }),
                "news_list_7_2.json": reply({ pageNum: 2, pages: 2, data: [article("4", "7")] }) })
            var root = start()
            tryCompare(root.news, "hasTabs", true, 5000)
            var list = root.news.listAt(0)
            tryCompare(list, "articleCount", 3, 5000)
            verify($contentServer.setFault("500", 1, "/news/list"))
            list.loadNextPage()
            tryCompare(list, "loading", false, 5000)
            compare(list.extraRow, "more")
            list.loadNextPage()
            tryCompare(list, "articleCount", 4, 5000)
            compare(list.extraRow, "end")
        }

        function test_only_web_links_open() {
            defaultContent({ community: 1 })
            var root = start()
            var links = ["https://example.com/a", "http://example.com/b?x=1", "file:///etc/passwd",
                         "javascript:alert(1)", "C:\\Windows\\notepad.exe", "//example.com", "", "HTTPS://EXAMPLE.COM/c"]
            for (var i = 0; i < links.length; ++i)
                root.openLink(links[i])
            compare(host.opened, ["https://example.com/a", "http://example.com/b?x=1", "HTTPS://EXAMPLE.COM/c"])
        }

        function test_community_popup_data() {
            return [
                { tag: "QR code and title", entry: { qrcode: "x.png", qrcodeTitle: "<b>扫码</b>" },
                  background: "bg_community_panel.png", qr: true, link: false },
                { tag: "QR code only", entry: { qrcode: "x.png" }, background: "bg_community_panel_qrcode_only.png",
                  qr: true, link: false },
                { tag: "link only", entry: { linkTitle: "进入官网", linkUrl: "https://example.com/site" },
                  background: "bg_community_panel_url_only.png", qr: false, link: true },
                { tag: "neither: an empty pop-up", entry: {}, background: "bg_community_panel_url_only.png",
                  qr: false, link: false },
            ]
        }

        function test_community_popup(data) {
            $contentServer.setReply("switch.json", reply({ data: [{ module: { community: 1 } }] }))
            $contentServer.setReply("community.json", reply({ data: [{ icon: "" }, data.entry] }))
            var root = start()
            var panel = root.community
            tryCompare(panel, "hasEntries", true, 5000)
            compare(panel.height, 2 * 40 + 16)
            var icon = panel.iconAt(1)
            tryCompare(icon, "y", 40 + 16, 3000)  // laid out in its column
            mouseMove(icon, icon.width / 2, icon.height / 2)
            tryCompare(panel.popup, "opened", true, 3000)
            compare(panel.selectedIndex, 1)
            verify(panel.popup.backgroundFor().indexOf(data.background) > 0, panel.popup.backgroundFor())
            compare(findChild(panel.popup, "qrcodeImage").visible, data.qr)
            compare(findChild(panel.popup, "linkButton").visible, data.link)
            if (data.qr)
                compare(findChild(panel.popup, "qrcodeTitle").textFormat, Text.PlainText)
            // Right edge 6 px into the icon, centred on it (the second icon is low enough).
            var iconAt = icon.mapToItem(panel, 0, 0)
            compare(panel.popup.x + panel.popup.width, iconAt.x + 6)
            compare(panel.popup.y + panel.popup.height / 2, iconAt.y + icon.height / 2)
            if (data.link) {
                var button = findChild(panel.popup, "linkButton")
                mouseMove(button, button.width / 2, button.height / 2)
                mouseClick(button, button.width / 2, button.height / 2)
                compare(host.opened, ["https://example.com/site"])
            }
            // Away from both: it closes and the selection clears.
            mouseMove(host, 10, 10)
            tryCompare(panel.popup, "opened", false, 3000)
            compare(panel.selectedIndex, -1)
        }
    }
}
