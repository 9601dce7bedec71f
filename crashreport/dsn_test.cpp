#include "crashreport/dsn.h"

#include <gtest/gtest.h>

namespace zu::crashreport {
namespace {

TEST(DsnTest, ParsesWellFormedAddresses) {
    struct Case {
        const char* text;
        const char* key;
        const char* host;
        int port;
        const char* url;
    } cases[] = {
        {"https://abc123@crash.example.com/42", "abc123", "crash.example.com", 0,
         "https://crash.example.com/api/42/envelope/"},
        {"http://k@127.0.0.1:9000/7", "k", "127.0.0.1", 9000, "http://127.0.0.1:9000/api/7/envelope/"},
        {"https://pub:secret@host.example.com/base/path/15/", "pub", "host.example.com", 0,
         "https://host.example.com/base/path/api/15/envelope/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto dsn = parseDsn(c.text);
        ASSERT_TRUE(dsn);
        EXPECT_EQ(dsn->publicKey, c.key);
        EXPECT_EQ(dsn->host, c.host);
        EXPECT_EQ(dsn->port, c.port);
        EXPECT_EQ(dsn->envelopeUrl(), c.url);
    }
}

TEST(DsnTest, RejectsMalformedAddresses) {
    const char* cases[] = {
        "",
        "not a dsn",
        "ftp://key@host/1",                  // scheme other than http(s)
        "https://host.example.com/1",        // no key
        "https://@host.example.com/1",       // empty key
        "https://key@/1",                    // no host
        "https://key@host.example.com",      // no project
        "https://key@host.example.com/",     // empty project
        "https://key@host.example.com/abc",  // project not numeric
        "https://key@host:0/1",              // port out of range
        "https://key@host:70000/1",
        "https://key@host:/1",
        "https://key@ho st/1",    // space in the host
        "https://key@host/../1",  // path climbing
        "https://k\"ey@host/1",   // would break the auth header
    };
    for (const char* text : cases)
        EXPECT_FALSE(parseDsn(text)) << text;
}

}  // namespace
}  // namespace zu::crashreport
