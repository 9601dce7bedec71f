#pragma once
// A local content server: answers the launcher's operation-panel requests (panel switch,
// community entries, banners, news tabs, news pages) from a folder of replies, serves the
// pictures those replies name, can be told to fail, and logs every request with its query in
// the order sent.
//
// Routes:
//   GET /static/<cmsCode>/switch        -> "switch.json"
//   GET /static/<cmsCode>/community     -> "community.json"
//   GET /static/<cmsCode>/banner        -> "banner.json"
//   GET /static/<cmsCode>/news/labels   -> "news_labels.json"
//   GET /static/<cmsCode>/news/list     -> "news_list_<label>_<pageNum>.json", else
//                                          "news_list_<label>.json", else "news_list.json"
//   GET /files/<name>                   -> the file "files/<name>" of the folder (pictures)
//   GET /_control/fault?mode=none|notjson|code|500|empty[&count=N][&route=/switch]
//   GET /_control/requests              -> the request log as JSON
//   GET /_control/clear                 -> empties the request log
// Every "{{base}}" in a reply becomes the server's own address ("http://127.0.0.1:<port>").
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/update_server/update_server.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zu::testserver {

enum class ContentFault {
    None,
    NotJson,      // 200 with text that is not JSON
    CodeNotZero,  // {"code": 1, "message": "...", "data": {}}
    ServerError,  // HTTP 500
    EmptyData,    // code 0 with an empty "data"."data" array
};

class ContentServer {
public:
    // Serves the replies of `folder`. No I/O until start.
    explicit ContentServer(std::string folder);
    // Stops the server. Any thread but the server's own.
    ~ContentServer();

    // Returns the port it listens on at 127.0.0.1 (`port` 0 picks a free one), -1 on failure.
    // Starts the server thread; call once.
    int start(int port = 0);
    // Stops; idempotent. Any thread but the server's own.
    void stop();

    // Makes the next `count` requests (every one for -1) of `route` ("/switch", "/news/list";
    // "" for every route) fail with `fault`. Any thread.
    void setFault(ContentFault fault, int count = -1, const std::string& route = "");
    // Answers requests for the reply file `fileName` with `body` instead of the file. Any thread.
    void setReply(const std::string& fileName, const std::string& body);
    // Forgets every reply set with setReply and every fault. Any thread.
    void reset();

    // Calls `observer` with each panel request as it arrives, on a server thread. Set it
    // before start.
    void setRequestObserver(std::function<void(const UpdateRequest&)> observer);

    // Returns the panel requests so far, in arrival order ("prefix" is "/static/<cmsCode>",
    // "path" the route). Any thread.
    std::vector<UpdateRequest> requests() const;
    // Forgets the requests so far. Any thread.
    void clearRequests();

    // Returns the fault named by "none", "notjson", "code", "500" or "empty"; false otherwise.
    static bool parseFault(const std::string& name, ContentFault& fault);

private:
    void handlePanel(const httplib::Request& request, httplib::Response& response);
    void handleFile(const httplib::Request& request, httplib::Response& response);
    void handleControl(const httplib::Request& request, httplib::Response& response);
    // Takes one use of the fault for `route`. Locks m_mutex.
    ContentFault takeFault(const std::string& route);
    bool replyBody(const std::string& fileName, std::string& body) const;

    const std::string m_folder;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::function<void(const UpdateRequest&)> m_observer;
    std::string m_base;

    mutable std::mutex m_mutex;
    ContentFault m_fault = ContentFault::None;
    int m_faultCount = -1;
    std::string m_faultRoute;
    std::map<std::string, std::string> m_replies;
    std::vector<UpdateRequest> m_requests;
};

}  // namespace zu::testserver
