.pragma library
.import "../js/HttpClient.js" as Http

// Requests to the content server for the operation panels, and the rules that pick what the
// panels show. Requests have no time-out and no host switching; each callback is called once,
// with null on any failure (logged as a warning).

var clientConfig = null;
var cmsCode = null;

// config: $clientConfig. The content code is read once, on the first call.
function init(config) {
    clientConfig = config;
    if (cmsCode === null)
        cmsCode = config && config.cmsCode ? String(config.cmsCode) : "";
    Http.setClientConfig(config);
}

function address(path) {
    return clientConfig.operationHost + "/static/" + cmsCode + path;
}

// "2024-3-5 9:7:3": local time, month from 1, no leading zeros.
function formatDateTime(date) {
    return date.getFullYear() + "-" + (date.getMonth() + 1) + "-" + date.getDate() + " "
            + date.getHours() + ":" + date.getMinutes() + ":" + date.getSeconds();
}

// Reads "2024-03-05 09:07:03" and "2024-3-5 9:7:3" (time optional) as local time; null when
// the text is not such a date or names none (month 13, 31 April, 24:00), which Date would
// otherwise carry over into another one.
function parseDateTime(text) {
    var match = /^\s*(\d{1,4})-(\d{1,2})-(\d{1,2})(?:[ T]+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$/.exec(String(text));
    if (!match)
        return null;
    var year = Number(match[1]), month = Number(match[2]) - 1, day = Number(match[3]);
    var hours = Number(match[4] || 0), minutes = Number(match[5] || 0), seconds = Number(match[6] || 0);
    if (hours > 23 || minutes > 59 || seconds > 59)
        return null;
    var date = new Date(2000, 0, 1);
    date.setFullYear(year, month, day);  // years below 100 stay as written
    if (date.getFullYear() !== year || date.getMonth() !== month || date.getDate() !== day)
        return null;
    date.setHours(hours, minutes, seconds, 0);
    return isNaN(date.getTime()) ? null : date;
}

// Only absolute web addresses leave the launcher: no files, no programs, no other schemes.
function isOpenableLink(url) {
    return typeof url === "string" && /^https?:\/\/[^\s\/?#]+/i.test(url);
}

// Parses a reply {"code", "message", "data"}; returns its "data" or null after a warning that
// starts with `what` ("Get Banner Config").
function replyData(responseText, what) {
    var reply;
    try {
        reply = JSON.parse(responseText);
    } catch (e) {
        console.warn(what + " Parse Json Failed: " + e);
        return null;
    }
    if (reply === null || typeof reply !== "object") {
        console.warn(what + " Parse Json Failed: not an object");
        return null;
    }
    if (reply.code !== 0) {
        console.warn(what + " Server Error: " + (reply.message ? reply.message : reply.code));
        return null;
    }
    return reply.data !== null && typeof reply.data === "object" ? reply.data : null;
}

function listOf(data) {
    return data !== null && Array.isArray(data.data) ? data.data : [];
}

// Whether a reply's entry is an object at all: the server may send null, text or lists.
function isEntry(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
}

function get(path, params, what, callback) {
    var query = [["cochannel", clientConfig.cochannelId]].concat(params);
    Http.httpGET(null, address(path), query, function(responseText) {
        callback(replyData(responseText, what));
    }, function(code) {
        console.warn(what + " Network Failed: " + code);
        callback(null);
    });
}

// --- panel switch ---------------------------------------------------------------------------

function closedSwitch() {
    return { community: 0, banner: 0, information: 0 };
}

// callback(state): the "module" object with integer values, or null on any failure.
function requestSwitch(callback) {
    Http.httpGET(null, address("/switch"), [["cochannel", clientConfig.cochannelId]], function(responseText) {
        var reply;
        try {
            reply = JSON.parse(responseText);
        } catch (e) {
            console.warn("OperationModulesSettings parse to json failed: " + e);
            callback(null);
            return;
        }
        if (reply === null || typeof reply !== "object" || reply.code !== 0) {
            console.warn("OperationModulesSettings Server Error: "
                         + (reply && reply.message ? reply.message : (reply ? reply.code : reply)));
            callback(null);
            return;
        }
        var list = reply.data !== null && typeof reply.data === "object" ? listOf(reply.data) : [];
        if (list.length === 0 || list[0] === null || typeof list[0].module !== "object" || list[0].module === null) {
            console.warn("OperationModulesSettings Server Error: Data is empty");
            callback(null);
            return;
        }
        callback(switchState(list[0].module));
    }, function(code) {
        console.warn("OperationModulesSettings Network failed: " + code);
        callback(null);
    });
}

// The module object with every value read as an integer ("1" counts as 1).
function switchState(module) {
    var state = {};
    for (var key in module)
        state[key] = parseInt(module[key], 10);
    return state;
}

// --- community ------------------------------------------------------------------------------

function requestCommunity(callback) {
    get("/community", [], "Get Community Config", function(data) {
        callback(data === null ? null : listOf(data).filter(isEntry));
    });
}

// --- banners --------------------------------------------------------------------------------

function requestBanners(callback) {
    var now = formatDateTime(new Date());
    get("/banner", [["time", now + "," + now]], "Get Banner Config", function(data) {
        callback(data === null ? null : listOf(data));
    });
}

// Whether `now` lies in the banner's window "begin,end" (no end, or an empty one: it runs until
// now). A banner without a readable window is never shown.
function bannerShows(banner, now) {
    if (!isEntry(banner) || !banner.time)
        return false;
    var text = String(banner.time);
    var comma = text.indexOf(",");
    var endText = comma < 0 ? "" : text.substring(comma + 1).trim();
    var begin = parseDateTime(comma < 0 ? text : text.substring(0, comma));
    var end = endText === "" ? now : parseDateTime(endText);
    if (begin === null || end === null)
        return false;
    return begin.getTime() <= now.getTime() && now.getTime() <= end.getTime();
}

function keepBanners(list, now) {
    var kept = [];
    for (var i = 0; i < list.length; ++i)
        if (bannerShows(list[i], now))
            kept.push(list[i]);
    return kept;
}

// --- news -----------------------------------------------------------------------------------

// callback(tabs): the enabled tabs sorted by "order", each with its key as "id"; null on failure.
function requestNewsTabs(callback) {
    get("/news/labels", [], "Get News Config", function(data) {
        if (data === null) {
            callback(null);
            return;
        }
        var list = listOf(data);
        callback(list.length > 0 && list[0] ? enabledTabs(list[0].label) : []);
    });
}

function enabledTabs(labels) {
    var tabs = [];
    if (labels === null || typeof labels !== "object")
        return tabs;
    for (var id in labels) {
        var tab = labels[id];
        // A tab needs a name to be told from the others.
        if (isEntry(tab) && tab.enable === true && typeof tab.name === "string" && tab.name !== "")
            tabs.push({ id: id, name: tab.name, order: Number(tab.order) });
    }
    tabs.sort(function(a, b) { return a.order - b.order; });
    return tabs;
}

function newsPageParams(tabId, pageNum, now) {
    var nowText = formatDateTime(now);
    return [["startTime", "1970-0-0 0:0:0," + nowText], ["endTime", nowText + ",2099-12-31 23:59:59"],
            ["enable", true], ["pageNum", pageNum], ["label", tabId], ["pageSize", 3]];
}

// callback(page): {articles, pageNum, pages} of the tab's articles that have not ended; null on
// failure or a reply without data.
function requestNewsPage(tabId, pageNum, callback) {
    var now = new Date();
    get("/news/list", newsPageParams(tabId, pageNum, now), "Get News List", function(data) {
        if (data === null || !Array.isArray(data.data)) {
            callback(null);
            return;
        }
        callback({ articles: keepArticles(data.data, tabId, now), pageNum: Number(data.pageNum),
                   pages: Number(data.pages) });
    });
}

function keepArticles(list, tabId, now) {
    var kept = [];
    for (var i = 0; i < list.length; ++i) {
        var article = list[i];
        if (!isEntry(article) || String(article.label) !== String(tabId))
            continue;
        // An end that is no date cannot be told from one already past.
        var end = article.endTime ? parseDateTime(article.endTime) : null;
        if (article.endTime && (end === null || end.getTime() < now.getTime()))
            continue;
        kept.push(article);
    }
    return kept;
}

// "2024-03-05 09:07:03" -> "2024-03-05".
function datePart(text) {
    var value = text === undefined || text === null ? "" : String(text);
    var blank = value.indexOf(" ");
    return blank < 0 ? value : value.substring(0, blank);
}
