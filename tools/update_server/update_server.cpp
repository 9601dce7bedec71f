#include "tools/update_server/update_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

namespace zu::testserver {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kVersionPath = "/open-api/version/manifest";
constexpr const char* kProjectPath = "/open-api/project/manifest";
// A hung request gives up on its own after this, so a forgotten hang cannot wedge a run.
constexpr std::chrono::seconds kLongestHang{60};

// -1 marks a character that is not a hex digit, so percentDecode leaves that escape untouched.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes only: "%41" becomes 4*16+1 = 65, which is 'A'. "%zz" and a trailing "%4" are
// copied as they are, and '+' is not turned into a space.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Keeps the order and the duplicates that a sorted parameter map would lose.
std::vector<std::pair<std::string, std::string>> UpdateServer::orderedQuery(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> query;
    // A target with no '?' gives an empty query.
    const size_t mark = target.find('?');
    if (mark == std::string::npos)
        return query;
    std::stringstream parts(target.substr(mark + 1));
    // "a=1&a=2&b" gives (a,1), (a,2), (b,""). Only the first '=' splits, so "k=x=y" has the value
    // "x=y". Decoding comes after splitting, so an encoded '&' or '=' stays inside its part.
    for (std::string part; std::getline(parts, part, '&');) {
        const size_t equals = part.find('=');
        if (equals == std::string::npos)
            query.emplace_back(percentDecode(part), "");
        else
            query.emplace_back(percentDecode(part.substr(0, equals)), percentDecode(part.substr(equals + 1)));
    }
    return query;
}

namespace {

// The first pair with that key wins; a missing key gives "", which isPlainNamePart refuses.
std::string queryValue(const UpdateRequest& request, const std::string& key) {
    for (const auto& [name, value] : request.query)
        if (name == key)
            return value;
    return "";
}

// A manifest name part taken from the query must not reach outside the folder.
bool isPlainNamePart(const std::string& text) {
    // A leading dot rules out ".." and hidden names, and the allowed characters exclude '/', so
    // the name stays one plain file name.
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

}  // namespace

UpdateServer::UpdateServer(std::string manifestDir)
    : m_manifestDir(std::move(manifestDir)), m_server(std::make_unique<httplib::Server>()) {
    const auto manifest = [this](const httplib::Request& request, httplib::Response& response) {
        handleManifest(request, response);
    };
    // Group 1 holds the optional leading segment such as "/p", which handleManifest strips from
    // the path.
    m_server->Get(R"((/[^/]+)?/open-api/(version|project)/manifest)", manifest);
    // Group 1 names the control action.
    m_server->Get(R"(/_control/(fault|requests|clear))",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      handleControl(request, response);
                  });
    m_server->set_keep_alive_timeout(1);
}

UpdateServer::~UpdateServer() {
    stop();
}

// Port 0 takes any free port and returns its number; a failed bind returns -1. Listening then runs
// on m_thread, so start returns as soon as the port is bound.
int UpdateServer::start(int port) {
    const int bound = port == 0 ? m_server->bind_to_any_port("127.0.0.1")
                                : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        return -1;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    return bound;
}

void UpdateServer::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock before waking, so a hang's wait condition sees it and cannot miss the
        // wake-up.
        m_stopping = true;
    }
    // Hung handlers are woken before the listener is stopped and the thread is joined.
    m_released.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

// A count of n applies the fault to the next n manifest requests and then reverts to None. A count
// of -1 or 0 keeps the fault until it is changed.
void UpdateServer::setFault(UpdateFault fault, int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
    m_faultCount = count;
}

void UpdateServer::setManifest(const std::string& fileName, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes priority over a file of the same name in the manifest folder.
    m_manifests[fileName] = body;
}

void UpdateServer::setRequestObserver(std::function<void(const UpdateRequest&)> observer) {
    // Handler threads read m_observer without the lock, so it is set before start.
    m_observer = std::move(observer);
}

// Each hang remembers the generation it began in. Bumping it wakes only the hangs already waiting,
// while later Hang faults still wait.
void UpdateServer::releaseHungRequests() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_releaseGeneration;
    }
    m_released.notify_all();
}

std::vector<UpdateRequest> UpdateServer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returned as a copy taken under the lock, so callers never share the live vector with handler
    // threads.
    return m_requests;
}

void UpdateServer::clearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

// Leaves fault unchanged when the name is unknown.
bool UpdateServer::parseFault(const std::string& name, UpdateFault& fault) {
    static const std::map<std::string, UpdateFault> names = {{"none", UpdateFault::None},
                                                             {"500", UpdateFault::ServerError},
                                                             {"empty", UpdateFault::EmptyObject},
                                                             {"notjson", UpdateFault::NotJson},
                                                             {"hang", UpdateFault::Hang}};
    const auto found = names.find(name);
    if (found == names.end())
        return false;
    fault = found->second;
    return true;
}

namespace {

nlohmann::json requestJson(const UpdateRequest& request) {
    nlohmann::json query = nlohmann::json::array();
    for (const auto& [key, value] : request.query)
        query.push_back({key, value});
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers)
        headers[name] = value;
    return {{"prefix", request.prefix},
            {"path", request.path},
            {"target", request.target},
            {"query", query},
            {"headers", headers}};
}

}  // namespace

std::string UpdateServer::requestsToJson(const std::vector<UpdateRequest>& requests) {
    nlohmann::json list = nlohmann::json::array();
    for (const UpdateRequest& request : requests)
        list.push_back(requestJson(request));
    // Invalid UTF-8 from a client is shown replaced rather than failing the whole log.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string UpdateServer::requestToJsonLine(const UpdateRequest& request) {
    return requestJson(request).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

UpdateFault UpdateServer::takeFault() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const UpdateFault fault = m_fault;
    // With a count of 2, the first call returns the fault and leaves 1, the second returns it and
    // resets to None, and the third returns None.
    if (m_faultCount > 0 && --m_faultCount == 0)
        m_fault = UpdateFault::None;
    return fault;
}

// The override map is read under the lock; the file is read outside it, and a missing or
// unreadable file gives false.
bool UpdateServer::manifestBody(const std::string& fileName, std::string& body) const {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_manifests.find(fileName);
        if (found != m_manifests.end()) {
            body = found->second;
            return true;
        }
    }
    std::ifstream in(m_manifestDir + "/" + fileName, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    body = text.str();
    return true;
}

void UpdateServer::hang() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned generation = m_releaseGeneration;
    // Wakes on stop, on a release or after kLongestHang; the condition guards against spurious
    // wake-ups.
    m_released.wait_for(lock, kLongestHang, [&] { return m_stopping || m_releaseGeneration != generation; });
}

void UpdateServer::handleManifest(const httplib::Request& request, httplib::Response& response) {
    UpdateRequest logged;
    logged.target = request.target;
    // Without a prefix, group 1 is empty; "/p/open-api/version/manifest" gives prefix "/p" and
    // path "/open-api/version/manifest".
    logged.prefix = request.matches[1].str();
    logged.path = request.path.substr(logged.prefix.size());
    logged.query = orderedQuery(request.target);
    for (const auto& [name, value] : request.headers)
        logged.headers.emplace_back(lowerCase(name), value);
    {
        // Recorded before any fault is applied, so faulted and hung requests also appear in the
        // record.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(logged);
    }
    // Called outside the lock, so the observer may take its own lock or block without stalling the
    // record.
    if (m_observer)
        m_observer(logged);

    // Taking the fault spends one unit of its count even when it is ServerError or Hang.
    switch (takeFault()) {
        case UpdateFault::ServerError:
            response.status = 500;
            response.set_content("internal error", "text/plain");
            return;
        case UpdateFault::EmptyObject:
            response.set_content("{}", kJsonType);
            return;
        case UpdateFault::NotJson:
            response.set_content("<html>not a manifest</html>", "text/html");
            return;
        case UpdateFault::Hang:
            hang();
            // Once released, the held request gets a 504.
            response.status = 504;
            return;
        case UpdateFault::None:
            break;
    }

    std::vector<std::string> candidates;
    if (logged.path == kVersionPath) {
        const std::string type = queryValue(logged, "projectType");
        if (isPlainNamePart(type))
            candidates.push_back("version_manifest_" + type + ".json");
    } else if (logged.path == kProjectPath) {
        const std::string target = queryValue(logged, "targetVersion");
        if (isPlainNamePart(target))
            candidates.push_back("project_manifest_" + target + ".json");
        // For targetVersion=1.2, project_manifest_1.2.json is tried before the generic
        // project_manifest.json; a version request has no fallback.
        candidates.push_back("project_manifest.json");
    }
    for (const std::string& name : candidates) {
        std::string body;
        if (manifestBody(name, body)) {
            response.set_content(body, kJsonType);
            return;
        }
    }
    // Also covers a refused projectType and any path matching neither manifest route.
    response.status = 404;
    response.set_content("no such manifest", "text/plain");
}

void UpdateServer::handleControl(const httplib::Request& request, httplib::Response& response) {
    const std::string action = request.matches[1].str();
    if (action == "requests") {
        response.set_content(requestsToJson(requests()), kJsonType);
    } else if (action == "clear") {
        clearRequests();
        response.set_content("ok", "text/plain");
    } else {
        UpdateFault fault;
        // A missing mode reads as "", which is not a known name, so the reply is 400.
        if (!parseFault(request.get_param_value("mode"), fault)) {
            response.status = 400;
            response.set_content("mode: none, 500, empty, notjson or hang", "text/plain");
            return;
        }
        const std::string count = request.get_param_value("count");
        // No count means the fault lasts until changed; atoi turns non-numeric text into 0, which
        // also lasts.
        setFault(fault, count.empty() ? -1 : std::atoi(count.c_str()));
        if (fault == UpdateFault::None)
            releaseHungRequests();
        response.set_content("ok", "text/plain");
    }
}

}  // namespace zu::testserver
