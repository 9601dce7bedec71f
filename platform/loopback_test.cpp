#include "platform/loopback.h"

#include <gtest/gtest.h>

#include <utility>

namespace zu::platform {
namespace {

TEST(LoopbackAddress, ThisMachineInEveryFormLibcurlReadsAndNothingThatMerelyLooksLikeIt) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080/a", true},
        {"http://127.255.0.9/a", true},
        {"http://127.1/a", true},
        {"http://0x7f000001/a", true},
        {"https://[::1]:8443/a", true},
        {"http://[0:0:0:0:0:0:0:1]/a", true},
        {"http://[::ffff:127.0.0.1]/a", true},
        {"http://[::ffff:127.8.9.10]/a", true},
        {"http://user@127.0.0.1/a", true},
        {"http://localhost/a", true},
        {"http://LocalHost/a", true},
        {"http://foo.localhost:8080/a", true},
        {"http://FOO.LocalHost/a", true},
        {"http://a.b.localhost/a", true},
        {"http://128.0.0.1/a", false},
        {"http://[::2]/a", false},
        {"http://[::ffff:128.0.0.1]/a", false},
        {"http://0.0.0.0/a", false},
        // With a final dot the name goes to a resolver, which may answer with any address.
        {"http://localhost./a", false},
        {"http://foo.localhost./a", false},
        // The host decides, not what the text starts or ends with, nor what it holds elsewhere.
        {"http://127.0.0.1.example.com/a", false},
        {"http://localhost.example.com/a", false},
        {"http://foo.localhost.example.com/a", false},
        {"http://notlocalhost/a", false},
        {"http://localhostx/a", false},
        {"http://127.0.0.1@files.example/a", false},
        {"http://localhost@files.example/a", false},
        {"http://files.example/127.0.0.1", false},
        {"http://files.example/?localhost", false},
        {"127.0.0.1/a", false},
        {"", false},
    };
    for (const auto& [address, loopback] : cases)
        EXPECT_EQ(isLoopbackUrl(address), loopback) << address;
}

}  // namespace
}  // namespace zu::platform
