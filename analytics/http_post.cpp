/*
 * Sends one blocking POST through a libcurl easy handle and collects the reply into a string. The
 * handle and the header list are each owned by a unique_ptr with a custom deleter, so every return
 * path frees them. A failed transfer leaves status at -1 and puts the error text in the body.
 * Otherwise the response code and the reply are returned.
 */
#include "analytics/http_post.h"

#include <curl/curl.h>

#include <memory>

#include "platform/loopback.h"

namespace zu::analytics {
namespace {

// libcurl write callback. It appends each chunk to the std::string passed as WRITEDATA. Returning
// the full byte count tells libcurl the chunk was taken; any other count would abort the transfer.
size_t appendReply(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpPostResult httpPost(const std::string& url, const std::string& body, std::chrono::milliseconds timeout,
                        const HttpHeaders& headers) {
    HttpPostResult result;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    // The result's status is still -1 here, so callers see a transfer failure carrying this text.
    if (!curl) {
        result.body = "Couldn't initialize curl handle";
        return result;
    }
    std::unique_ptr<curl_slist, HeaderListDeleter> headerList;
    for (const auto& [name, value] : headers) {
        const std::string line = name + ": " + value;
        // curl_slist_append returns the head of the list, which is the same node after the first
        // append. The old pointer is therefore released, not freed, before the unique_ptr takes
        // the head. If an append fails, the headers added so far are still sent and the rest are
        // dropped.
        curl_slist* extended = curl_slist_append(headerList.get(), line.c_str());
        if (!extended)
            break;
        headerList.release();
        headerList.reset(extended);
    }
    std::string reply;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS. `body` outlives curl_easy_perform because it is the
    // caller's reference.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: we run on pool threads
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendReply);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // A proxy would reach its own machine instead of this one.
    if (platform::isLoopbackUrl(url))
        curl_easy_setopt(handle, CURLOPT_PROXY, "");  // "" also overrides the environment
    if (headerList)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        // libcurl fills errorText only for some failures. An empty buffer falls back to the
        // generic text for the code.
        result.body = errorText[0] ? errorText : curl_easy_strerror(code);
        return result;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    result.body = std::move(reply);
    return result;
}

}  // namespace zu::analytics
