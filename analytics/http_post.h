#pragma once
// The kit's one HTTP operation: a POST with a text body. Blocking network I/O; any thread except
// the GUI and analytics worker threads.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zu::analytics {

struct HttpPostResult {
    long status = -1;  // HTTP status, or -1 when the transfer itself failed
    std::string body;  // reply body, or the transfer library's error text when status is -1
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// POSTs `body` to `url` with each header sent as "name: value"; `timeout` limits the whole
// transfer (zero: no limit). A `url` naming this machine is reached directly, whatever proxy
// the environment names. Returns the status and reply body.
HttpPostResult httpPost(const std::string& url, const std::string& body, std::chrono::milliseconds timeout,
                        const HttpHeaders& headers = {});

}  // namespace zu::analytics
