/*
 * Exercises PropertiesNode through its JSON text. The tests cover key order, replacement, the JSON
 * form of each value kind, refusal of bad values and merging. The last merge test checks that
 * appendMergedJson gives the same text as merging a copy and erasing the skipped keys.
 */
#include "analytics/properties_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace zu::analytics {
namespace {

TEST(PropertiesNode, KeysStayInByteOrder) {
    PropertiesNode node;
    node.setInteger("b", 2);
    node.setInteger("a", 1);
    node.setInteger("B", 3);
    node.setInteger("_x", 4);
    node.setInteger("$t", 5);
    node.setInteger("1k", 6);
    node.setInteger("Zz", 7);
    // The expected order follows byte values: '$' 0x24, '1' 0x31, 'B' 0x42, 'Z' 0x5A, '_' 0x5F,
    // 'a' 0x61.
    EXPECT_EQ(node.toJson(), R"({"$t":5,"1k":6,"B":3,"Zz":7,"_x":4,"a":1,"b":2})");
}

TEST(PropertiesNode, SettingAKeyAgainReplacesItsValue) {
    PropertiesNode node;
    node.setString("k", "first");
    node.setInteger("k", 9);
    EXPECT_EQ(node.toJson(), R"({"k":9})");
}

TEST(PropertiesNode, EveryValueKindHasItsJsonForm) {
    // TZ is fixed to UTC because the DateTime value is written in local time.
    setenv("TZ", "UTC", 1);
    tzset();
    PropertiesNode inner;
    inner.setBool("ok", false);
    PropertiesNode node;
    node.setNumber("d", 1234.5678);
    node.setInteger("i", -1);
    node.setInteger("max", std::numeric_limits<int64_t>::max());
    node.setInteger("min", std::numeric_limits<int64_t>::min());
    node.setString("s", "游戏下载 \"ok\"\n");
    node.setList("l", {"a", "b\\c", "中"});
    node.setList("empty", {});
    node.setDateTime("t", {1893499200, 500});
    node.setBool("yes", true);
    node.setObject("o", inner);
    node.setObject("none", PropertiesNode());
    EXPECT_EQ(node.toJson(),
              "{\"d\":1234.57,\"empty\":[],\"i\":-1,\"l\":[\"a\",\"b\\\\c\",\"中\"],"
              "\"max\":9223372036854775807,\"min\":-9223372036854775808,\"none\":{},\"o\":{\"ok\":false},"
              "\"s\":\"游戏下载 \\\"ok\\\"\\n\",\"t\":\"2030-01-01 12:00:00.500\",\"yes\":true}");
}

TEST(PropertiesNode, EmptyNodeIsAnEmptyObject) {
    EXPECT_EQ(PropertiesNode().toJson(), "{}");
}

TEST(PropertiesNode, RefusedValuesAreLeftOutAlone) {
    PropertiesNode node;
    node.setInteger("kept", 1);
    EXPECT_FALSE(node.setNumber("nan", std::nan("")));
    EXPECT_FALSE(node.setNumber("inf", std::numeric_limits<double>::infinity()));
    // The limit is kMaxTextBytes, 8192 bytes. 8193 is refused and exactly 8192 is accepted below.
    EXPECT_FALSE(node.setString("long", std::string(8193, 'x')));
    EXPECT_FALSE(node.setString("ctl", "a\x01"));
    // 0x7F is refused by the text rule even though appendJsonString would write it raw.
    EXPECT_FALSE(node.setList("list", {"fine", "bad\x7f"}));
    EXPECT_TRUE(node.setString("edge", std::string(8192, 'x')));
    // Only "kept" and "edge" remain. Every refused call added nothing.
    EXPECT_EQ(node.size(), 2u);
    EXPECT_EQ(node.find("nan"), nullptr);
    EXPECT_EQ(node.find("list"), nullptr);
}

TEST(PropertiesNode, RefusingAValueKeepsTheEarlierOne) {
    PropertiesNode node;
    node.setString("k", "old");
    EXPECT_FALSE(node.setString("k", std::string(9000, 'y')));
    EXPECT_EQ(node.toJson(), R"({"k":"old"})");
}

TEST(PropertiesNode, MergeReplacesEqualKeys) {
    PropertiesNode base;
    base.setString("cpu", "machine");
    base.setInteger("topicId", 17);
    PropertiesNode over;
    over.setString("cpu", "configured");
    over.setString("extra", "x");
    base.merge(over);
    EXPECT_EQ(base.toJson(), R"({"cpu":"configured","extra":"x","topicId":17})");
}

TEST(PropertiesNode, MergedJsonEqualsMergingACopy) {
    PropertiesNode base;
    base.setInteger("a", 1);
    base.setString("cpu", "machine");
    base.setInteger("m", 2);
    base.setInteger("$project", 3);
    PropertiesNode over;
    over.setString("cpu", "own");
    over.setInteger("0first", 4);
    over.setInteger("z", 5);
    over.setInteger("$time", 6);
    const struct {
        PropertiesNode base, over;
        std::vector<std::string> skipped;
    } cases[] = {
        {base, over, {}},
        {base, over, {"$time", "$project"}},
        {PropertiesNode(), over, {"$time"}},
        {base, PropertiesNode(), {}},
        {PropertiesNode(), PropertiesNode(), {}},
    };
    for (const auto& c : cases) {
        PropertiesNode copy = c.base;
        copy.merge(c.over);
        for (const auto& key : c.skipped)
            copy.erase(key);
        std::string merged;
        PropertiesNode::appendMergedJson(merged, c.base, c.over, c.skipped);
        EXPECT_EQ(merged, copy.toJson());
    }
}

TEST(PropertiesNode, OddKeysStillMakeValidJson) {
    PropertiesNode node;
    // Integer setters do not check keys, so the quote reaches the writer and must come out
    // escaped.
    node.setInteger("a\"b", 1);
    EXPECT_EQ(node.toJson(), R"({"a\"b":1})");
}

}  // namespace
}  // namespace zu::analytics
