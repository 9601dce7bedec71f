.pragma library

// GET requests of the launcher's QML: the update server's manifests and the content server.
// Shared by every importer, so a test can shorten the time-out for all of them at once.

var requestTimeoutMs = 15000;
var clientConfig = null;

// Gives the object whose traceId goes into every request's "traceid" header ($clientConfig).
// A shared script cannot see context properties, so the first user hands it over
// (UpdateManager.init does).
function setClientConfig(config) {
    clientConfig = config;
}

// Tests only: the abort time of requests that have a parent item.
function setRequestTimeoutForTesting(ms) {
    requestTimeoutMs = ms;
}

// Keys go out as they are, values percent-encoded as UTF-8; a missing value goes out as the
// text "undefined", as the servers have always received it.
function buildUrl(url, params) {
    var parts = [];
    var add = function(key, value) { parts.push(key + "=" + encodeURIComponent(String(value))); };
    if (Array.isArray(params)) {
        for (var i = 0; i < params.length; ++i)
            add(params[i][0], params[i][1]);
    } else if (params) {
        for (var key in params)
            add(key, params[key]);
    }
    return url + "?" + parts.join("&");
}

// params: [[key, value], ...] or an object; either way sent in the order given.
// success(responseText) on HTTP 200 or 304; failure(status, response) otherwise, or
// failure(-1, null) on a network error or time-out. Exactly one of them is called once.
// With a parent item the request is aborted after requestTimeoutMs.
function httpGET(parent, url, params, success, failure) {
    var address = buildUrl(url, params);
    var request = new XMLHttpRequest();
    var ended = false;
    var timer = null;

    function finish() {
        ended = true;
        if (timer !== null) {
            try {
                timer.stop();
                timer.destroy();
            } catch (e) {
                // The parent, and the timer with it, is already gone.
            }
            timer = null;
        }
    }

    request.onreadystatechange = function() {
        if (request.readyState !== XMLHttpRequest.DONE || ended)
            return;
        finish();
        if (request.status === 200 || request.status === 304) {
            if (success)
                success(request.responseText);
        } else if (request.status === 0) {
            console.warn("GET Request " + address + " Is Network Error.");
            if (failure)
                failure(-1, null);
        } else {
            if (failure)
                failure(request.status, request.responseText);
        }
    };

    console.log("Will Send Http Get: " + address);
    request.open("GET", address);
    var traceId = clientConfig ? clientConfig.traceId : "";
    console.log("traceid: " + traceId);
    if (traceId)
        request.setRequestHeader("traceid", traceId);

    if (parent) {
        timer = Qt.createQmlObject("import QtQuick 2.15; Timer { repeat: false }", parent, "HttpClientTimeout");
        timer.interval = requestTimeoutMs;
        timer.triggered.connect(function() {
            if (ended)
                return;
            console.warn("GET Request " + address + " Timed Out.");
            finish();
            request.abort();
            if (failure)
                failure(-1, null);
        });
        timer.start();
    }
    request.send();
}
