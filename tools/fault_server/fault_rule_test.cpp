/*
 * Tests that every rule key parses and that unknown keys and bad values are rejected with an
 * error. It then drives a FaultRuleSet through a sequence of picks to check how rules count
 * requests and retire.
 */
#include "tools/fault_server/fault_rule.h"

#include <gtest/gtest.h>

namespace zu::testserver {
namespace {

TEST(FaultRuleTest, ParsesEveryKeyAndRejectsUnknownOnes) {
    std::string error;
    const auto rule = parseFaultRule(
        "host=1,path=/a b.bin,skip=2,times=3,status=503,ignore-range,short=10,drop=20,stall-after=30,"
        "stall-ms=40,header-delay-ms=50,piece-max=60,piece-gap-ms=70,rate=80",
        &error);
    ASSERT_TRUE(rule) << error;
    EXPECT_EQ(rule->host, 1);
    EXPECT_EQ(rule->path, "/a b.bin");
    EXPECT_EQ(rule->skipFirst, 2);
    EXPECT_EQ(rule->times, 3);
    EXPECT_EQ(rule->status, 503);
    EXPECT_TRUE(rule->ignoreRange);
    EXPECT_EQ(rule->shortReplyAfter, 10);
    EXPECT_EQ(rule->dropAfter, 20);
    EXPECT_EQ(rule->stallAfter, 30);
    EXPECT_EQ(rule->stallFor.count(), 40);
    EXPECT_EQ(rule->headerDelay.count(), 50);
    EXPECT_EQ(rule->pieceMax, 60u);
    EXPECT_EQ(rule->pieceGap.count(), 70);
    EXPECT_EQ(rule->bytesPerSecond, 80);

    // One case each of unknown key, non-number, negative duration and trailing garbage.
    for (const char* bad : {"colour=red", "drop=ten", "stall-ms=-5", "times=1x"}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_FALSE(parseFaultRule(bad, &error));
        // Each failure must also set the error text, not only return nothing.
        EXPECT_FALSE(error.empty());
    }
}

// Every rule counts every request it matches, so "the n-th request" means the n-th whatever
// earlier rules did.
TEST(FaultRuleTest, RulesCountTheirRequestsAndRetire) {
    FaultRuleSet rules;
    FaultRule firstTwo;
    firstTwo.path = "/a";
    firstTwo.times = 2;
    firstTwo.status = 500;
    FaultRule third;
    third.path = "/a";
    third.skipFirst = 2;
    third.times = 1;
    third.dropAfter = 5;
    FaultRule hostOne;
    hostOne.host = 1;
    hostOne.status = 404;
    rules.add(firstTwo);
    rules.add(third);
    rules.add(hostOne);

    // First /a request: firstTwo acts (acted 1), third counts seen 1, and hostOne does not match
    // host 0.
    EXPECT_EQ(rules.pick(0, "/a").status, 500);
    EXPECT_EQ(rules.pick(0, "/b").status, 0);  // other path, plain
    // The /b request matched no /a rule, so this is the second /a request and firstTwo's last
    // action.
    EXPECT_EQ(rules.pick(0, "/a").status, 500);
    // Third /a request: firstTwo is retired at acted 2, and third reaches seen 3, past its skip of
    // 2, and acts.
    const FaultRule thirdPick = rules.pick(0, "/a");
    EXPECT_EQ(thirdPick.status, 0);
    EXPECT_EQ(thirdPick.dropAfter, 5);
    // Fourth /a request: both /a rules are retired, so a default rule comes back.
    const FaultRule fourth = rules.pick(0, "/a");
    EXPECT_EQ(fourth.dropAfter, -1);
    EXPECT_EQ(fourth.status, 0);
    // The first rule matched /a on host 1 too and is retired; the host rule acts.
    EXPECT_EQ(rules.pick(1, "/a").status, 404);
    // hostOne has no path, so it matches any path on host 1 and never retires.
    EXPECT_EQ(rules.pick(1, "/zzz").status, 404);

    rules.clear();
    // clear drops every rule, so the next request gets a plain reply.
    EXPECT_EQ(rules.pick(1, "/a").status, 0);
}

}  // namespace
}  // namespace zu::testserver
