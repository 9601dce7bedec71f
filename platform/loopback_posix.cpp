#include "platform/loopback.h"

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <curl/curl.h>

namespace zu::platform {
namespace {

// "localhost" or a name under it: libcurl connects these to loopback without asking a resolver.
// A final dot is left out on purpose: such a name goes to the resolver, which may answer with
// any address.
bool isLocalhostName(const std::string& host) {
    constexpr char kName[] = "localhost";
    constexpr size_t kLength = sizeof kName - 1;
    if (host.size() < kLength || ::strcasecmp(host.c_str() + host.size() - kLength, kName) != 0)
        return false;
    return host.size() == kLength || host[host.size() - kLength - 1] == '.';
}

}  // namespace

bool isLoopbackUrl(const std::string& url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &text, 0) != CURLUE_OK)
        return false;
    std::string host(text);
    curl_free(text);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (isLocalhostName(host))
        return true;
    // libcurl has already written every IPv4 form as a dotted quad.
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

}  // namespace zu::platform
