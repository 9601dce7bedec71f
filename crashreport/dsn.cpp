#include "crashreport/dsn.h"

#include <algorithm>

namespace zu::crashreport {
namespace {

bool allOf(const std::string& text, bool (*pred)(unsigned char)) {
    return std::all_of(text.begin(), text.end(), pred);
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isAlnum(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isKeyChar(unsigned char c) {
    return isAlnum(c) || c == '-' || c == '_';
}
bool isHostChar(unsigned char c) {
    return isAlnum(c) || c == '-' || c == '.' || c == '_';
}
bool isPathChar(unsigned char c) {
    return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '/';
}

}  // namespace

std::string Dsn::envelopeUrl() const {
    std::string url = scheme + "://" + host;
    if (port != 0)
        url += ":" + std::to_string(port);
    return url + pathPrefix + "/api/" + projectId + "/envelope/";
}

std::optional<Dsn> parseDsn(const std::string& text) {
    Dsn dsn;
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    dsn.scheme = text.substr(0, schemeEnd);
    if (dsn.scheme != "http" && dsn.scheme != "https")
        return std::nullopt;

    std::string rest = text.substr(schemeEnd + 3);
    const auto at = rest.find('@');
    const auto firstSlash = rest.find('/');
    if (at == std::string::npos || firstSlash == std::string::npos || at > firstSlash)
        return std::nullopt;
    std::string key = rest.substr(0, at);
    // A secret after ':' is an old form; only the public part is ever sent.
    if (const auto colon = key.find(':'); colon != std::string::npos)
        key.resize(colon);
    if (key.empty() || !allOf(key, isKeyChar))
        return std::nullopt;
    dsn.publicKey = key;

    std::string hostPort = rest.substr(at + 1, firstSlash - at - 1);
    if (const auto colon = hostPort.rfind(':'); colon != std::string::npos) {
        const std::string portText = hostPort.substr(colon + 1);
        if (portText.empty() || portText.size() > 5 || !allOf(portText, isDigit))
            return std::nullopt;
        dsn.port = std::stoi(portText);
        if (dsn.port < 1 || dsn.port > 65535)
            return std::nullopt;
        hostPort.resize(colon);
    }
    if (hostPort.empty() || !allOf(hostPort, isHostChar))
        return std::nullopt;
    dsn.host = hostPort;

    std::string path = rest.substr(firstSlash);  // "/prefix/.../project" possibly with a trailing '/'
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!allOf(path, isPathChar) || path.find("..") != std::string::npos)
        return std::nullopt;
    const auto lastSlash = path.rfind('/');
    dsn.projectId = path.substr(lastSlash + 1);
    dsn.pathPrefix = path.substr(0, lastSlash);
    if (dsn.projectId.empty() || !allOf(dsn.projectId, isDigit))
        return std::nullopt;
    return dsn;
}

}  // namespace zu::crashreport
