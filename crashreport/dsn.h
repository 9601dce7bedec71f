#pragma once
// Crash-server address: scheme://publickey@host[:port][/path]/projectid.
#include <optional>
#include <string>

namespace zu::crashreport {

struct Dsn {
    std::string scheme;  // "http" or "https"
    std::string publicKey;
    std::string host;
    int port = 0;            // 0: the scheme's default
    std::string pathPrefix;  // "" or "/a/b" without a trailing slash
    std::string projectId;

    // The envelope endpoint: scheme://host[:port][prefix]/api/<project>/envelope/. Pure.
    std::string envelopeUrl() const;
};

// Returns the parts of `text`, or nothing when it is not a well-formed address. Pure, any thread.
std::optional<Dsn> parseDsn(const std::string& text);

}  // namespace zu::crashreport
