#include "tools/content_server/content_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace zu::testserver {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kBaseMarker = "{{base}}";

// Returns the first value for `key`, or "" when it is absent. isPlainName rejects "", so a missing
// label or page skips the more specific news file names.
std::string queryValue(const UpdateRequest& request, const std::string& key) {
    for (const auto& [name, value] : request.query)
        if (name == key)
            return value;
    return "";
}

// A name taken from a request must not reach outside the folder.
bool isPlainName(const std::string& text) {
    // A leading dot rules out "." and ".." and hidden files. The allowed characters exclude '/',
    // so a name cannot climb out of or into another folder.
    if (text.empty() || text.front() == '.')
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads in binary so pictures come through unchanged. On failure `content` is left as it was.
bool readWhole(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    return true;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so an address that happened to contain the marker
    // would not be replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The suffix match ignores case: "Logo.PNG" is served as image/png. Unknown suffixes fall back to
// application/octet-stream.
std::string contentTypeOf(const std::string& name) {
    const std::string lower = lowerCase(name);
    const auto endsWith = [&](const char* suffix) {
        const std::string s(suffix);
        return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    if (endsWith(".png"))
        return "image/png";
    if (endsWith(".jpg") || endsWith(".jpeg"))
        return "image/jpeg";
    if (endsWith(".json"))
        return kJsonType;
    return "application/octet-stream";
}

}  // namespace

ContentServer::ContentServer(std::string folder)
    : m_folder(std::move(folder)), m_server(std::make_unique<httplib::Server>()) {
    // Group 1 captures "/static/<cmsCode>" as a single path segment and group 2 captures the
    // route; handlePanel reads them as matches[1] and matches[2].
    m_server->Get(R"((/static/[^/]+)(/switch|/community|/banner|/news/labels|/news/list))",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      handlePanel(request, response);
                  });
    m_server->Get(R"(/files/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        handleFile(request, response);
    });
    m_server->Get(R"(/_control/(fault|requests|clear))",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      handleControl(request, response);
                  });
    // Idle keep-alive connections are kept for at most one second.
    m_server->set_keep_alive_timeout(1);
}

ContentServer::~ContentServer() {
    stop();
}

int ContentServer::start(int port) {
    // Binding happens before the thread starts, so the port is known when start returns. m_base is
    // set before any request can be handled, and handlers later read it without the lock.
    const int bound = port == 0 ? m_server->bind_to_any_port("127.0.0.1")
                                : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        return -1;
    m_base = "http://127.0.0.1:" + std::to_string(bound);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    return bound;
}

void ContentServer::stop() {
    // Stops the listener, then joins the thread only if one was started, so a second call from the
    // destructor does nothing more.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void ContentServer::setFault(ContentFault fault, int count, const std::string& route) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces any earlier fault wholesale, remaining count included.
    m_fault = fault;
    m_faultCount = count;
    m_faultRoute = route;
}

void ContentServer::setReply(const std::string& fileName, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[fileName] = body;
}

// Leaves the request log alone; clearRequests empties that.
void ContentServer::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.clear();
    m_fault = ContentFault::None;
    m_faultCount = -1;
    m_faultRoute.clear();
}

void ContentServer::setRequestObserver(std::function<void(const UpdateRequest&)> observer) {
    m_observer = std::move(observer);
}

std::vector<UpdateRequest> ContentServer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void ContentServer::clearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

// On an unknown name, `fault` is left untouched and false is returned; the control route answers
// that with 400.
bool ContentServer::parseFault(const std::string& name, ContentFault& fault) {
    static const std::map<std::string, ContentFault> names = {{"none", ContentFault::None},
                                                              {"notjson", ContentFault::NotJson},
                                                              {"code", ContentFault::CodeNotZero},
                                                              {"500", ContentFault::ServerError},
                                                              {"empty", ContentFault::EmptyData}};
    const auto found = names.find(name);
    if (found == names.end())
        return false;
    fault = found->second;
    return true;
}

// A request on another route neither fails nor uses up the count. With count 2, two matching
// requests get the fault, the second drops the count to 0 and clears the fault, and the third is
// served normally. With -1 the count never changes, so every matching request fails.
ContentFault ContentServer::takeFault(const std::string& route) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fault == ContentFault::None || (!m_faultRoute.empty() && m_faultRoute != route))
        return ContentFault::None;
    const ContentFault fault = m_fault;
    if (m_faultCount > 0 && --m_faultCount == 0)
        m_fault = ContentFault::None;
    return fault;
}

// An override set with setReply wins over the folder file of the same name. The lock is released
// before the disk read.
bool ContentServer::replyBody(const std::string& fileName, std::string& body) const {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_replies.find(fileName);
        if (found != m_replies.end()) {
            body = found->second;
            return true;
        }
    }
    return readWhole(m_folder + "/" + fileName, body);
}

// The request is logged, and the observer called, before the fault is taken, so failed requests
// also show up in requests(). Header names are lowercased so lookups need not care about case.
void ContentServer::handlePanel(const httplib::Request& request, httplib::Response& response) {
    UpdateRequest logged;
    logged.target = request.target;
    logged.prefix = request.matches[1].str();
    logged.path = request.matches[2].str();
    logged.query = UpdateServer::orderedQuery(request.target);
    for (const auto& [name, value] : request.headers)
        logged.headers.emplace_back(lowerCase(name), value);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(logged);
    }
    if (m_observer)
        m_observer(logged);

    switch (takeFault(logged.path)) {
        case ContentFault::ServerError:
            response.status = 500;
            response.set_content("internal error", "text/plain");
            return;
        case ContentFault::NotJson:
            response.set_content("<html>maintenance</html>", "text/html");
            return;
        case ContentFault::CodeNotZero:
            response.set_content(R"({"code":1,"message":"server busy","data":{}})", kJsonType);
            return;
        case ContentFault::EmptyData:
            response.set_content(R"({"code":0,"message":"","data":{"data":[]}})", kJsonType);
            return;
        case ContentFault::None:
            break;
    }

    // Example: label=hot and pageNum=2 try news_list_hot_2.json, then news_list_hot.json, then
    // news_list.json. Other routes turn '/' into '_', so "/news/labels" becomes news_labels.json.
    std::vector<std::string> candidates;
    if (logged.path == "/news/list") {
        const std::string label = queryValue(logged, "label");
        const std::string page = queryValue(logged, "pageNum");
        if (isPlainName(label) && isPlainName(page))
            candidates.push_back("news_list_" + label + "_" + page + ".json");
        if (isPlainName(label))
            candidates.push_back("news_list_" + label + ".json");
        candidates.push_back("news_list.json");
    } else {
        std::string name = logged.path.substr(1);
        std::replace(name.begin(), name.end(), '/', '_');
        candidates.push_back(name + ".json");
    }
    for (const std::string& name : candidates) {
        std::string body;
        if (replyBody(name, body)) {
            // The marker is replaced in overrides and folder files alike, so picture links point
            // back at this server's /files route.
            response.set_content(replaceAll(body, kBaseMarker, m_base), kJsonType);
            return;
        }
    }
    response.status = 404;
    response.set_content("no such reply", "text/plain");
}

void ContentServer::handleFile(const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1].str();
    std::string content;
    // Only the folder's "files" subfolder is served, and setReply overrides do not apply here.
    if (!isPlainName(name) || !readWhole(m_folder + "/files/" + name, content)) {
        response.status = 404;
        response.set_content("no such file", "text/plain");
        return;
    }
    response.set_content(content, contentTypeOf(name));
}

// Missing "mode" gives "", which parseFault rejects with 400. An empty count means every request,
// -1. "3" is accepted, while "0", "-2" or "3x" give 400. An empty route applies the fault to every
// route.
void ContentServer::handleControl(const httplib::Request& request, httplib::Response& response) {
    const std::string action = request.matches[1].str();
    if (action == "requests") {
        response.set_content(UpdateServer::requestsToJson(requests()), kJsonType);
    } else if (action == "clear") {
        clearRequests();
        response.set_content("ok", "text/plain");
    } else {
        ContentFault fault;
        if (!parseFault(request.get_param_value("mode"), fault)) {
            response.status = 400;
            response.set_content("mode: none, notjson, code, 500 or empty", "text/plain");
            return;
        }
        const std::string countText = request.get_param_value("count");
        int count = -1;
        if (!countText.empty()) {
            const auto [end, error] =
                std::from_chars(countText.data(), countText.data() + countText.size(), count);
            if (error != std::errc() || end != countText.data() + countText.size() ||
                (count < 1 && count != -1)) {
                response.status = 400;
                response.set_content("count: a number of requests from 1, or -1 for every one", "text/plain");
                return;
            }
        }
        setFault(fault, count, request.get_param_value("route"));
        response.set_content("ok", "text/plain");
    }
}

}  // namespace zu::testserver
