#pragma once
// A local update server: answers the launcher's manifest requests from a folder of JSON
// files, can be told to fail in the ways a real server fails, and logs every request.
//
// Routes (any one-segment prefix, such as "/u.update" or "/u-bak.update", or none):
//   GET [/prefix]/open-api/version/manifest  -> "version_manifest_<projectType>.json"
//   GET [/prefix]/open-api/project/manifest  -> "project_manifest_<targetVersion>.json",
//                                               else "project_manifest.json"
//   GET /_control/fault?mode=none|500|empty|notjson|hang[&count=N]
//   GET /_control/requests                   -> the request log as JSON
//   GET /_control/clear                      -> empties the request log
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zu::testserver {

// One request as it arrived.
struct UpdateRequest {
    std::string prefix;  // "/u.update", "" when none
    std::string path;    // the path after the prefix, "/open-api/version/manifest"
    std::string target;  // the raw request target, path and query as sent
    std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

enum class UpdateFault {
    None,
    ServerError,  // HTTP 500
    EmptyObject,  // 200 with "{}"
    NotJson,      // 200 with text that is not JSON
    Hang,         // no answer until released or stopped
};

class UpdateServer {
public:
    // Serves the manifests of `manifestDir`. No I/O until start.
    explicit UpdateServer(std::string manifestDir);
    // Stops the server. Any thread but the server's own.
    ~UpdateServer();

    // Returns the port it listens on at 127.0.0.1 (`port` 0 picks a free one), -1 on failure.
    // Starts the server thread; call once.
    int start(int port = 0);
    // Releases hung requests and stops; idempotent. Any thread but the server's own.
    void stop();

    // Makes the next `count` manifest requests (every one for -1) fail with `fault`. Any thread.
    void setFault(UpdateFault fault, int count = -1);
    // Answers requests for `fileName` with `body` instead of the file. Any thread.
    void setManifest(const std::string& fileName, const std::string& body);
    // Lets every hung request end (with 504). Any thread.
    void releaseHungRequests();

    // Calls `observer` with each manifest request as it arrives, on a server thread. Set it
    // before start.
    void setRequestObserver(std::function<void(const UpdateRequest&)> observer);

    // Returns the manifest requests so far, in arrival order. Any thread.
    std::vector<UpdateRequest> requests() const;
    // Forgets the requests so far. Any thread.
    void clearRequests();

    // Returns the fault named by "none", "500", "empty", "notjson" or "hang"; false otherwise.
    static bool parseFault(const std::string& name, UpdateFault& fault);
    // Returns the request log as a JSON array text. Pure.
    static std::string requestsToJson(const std::vector<UpdateRequest>& requests);
    // Returns one request as a one-line JSON object. Pure.
    static std::string requestToJsonLine(const UpdateRequest& request);
    // Returns the query of a request target ("/p?a=1&b=%E4") decoded, in the order sent and
    // with duplicates kept. Pure.
    static std::vector<std::pair<std::string, std::string>> orderedQuery(const std::string& target);

private:
    void handleManifest(const httplib::Request& request, httplib::Response& response);
    void handleControl(const httplib::Request& request, httplib::Response& response);
    // Takes one use of the current fault. Locks m_mutex.
    UpdateFault takeFault();
    bool manifestBody(const std::string& fileName, std::string& body) const;
    void hang();

    const std::string m_manifestDir;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::function<void(const UpdateRequest&)> m_observer;

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    UpdateFault m_fault = UpdateFault::None;
    int m_faultCount = -1;
    std::map<std::string, std::string> m_manifests;
    std::vector<UpdateRequest> m_requests;
    unsigned m_releaseGeneration = 0;
    bool m_stopping = false;
};

}  // namespace zu::testserver
