/*
 * Table-driven checks of the property rules: isValidUtf8Text on byte strings, the byte limit and
 * wording of textRefusal, the name pattern and length limit of nameRefusal, and the empty and
 * length refusals of distinctIdRefusal. Refusals are compared as whole message texts, so any
 * change in wording shows up here.
 */
#include "analytics/property_rules.h"

#include <gtest/gtest.h>

namespace zu::analytics {
namespace {

TEST(PropertyRules, Utf8Text) {
    // Each case pairs raw bytes with whether isValidUtf8Text must accept them; strings built with
    // an explicit length keep embedded zero bytes, such as the one in the "a\0b" case.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII ~", true},
        {"tab\tlf\ncr\r", true},
        {"游戏下载失败", true},
        {"\xC2\xA9", true},               // U+00A9
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\xF0\x9F\x8E\xAE", true},       // emoji
        {std::string("\x01", 1), false},  // control byte
        {std::string("a\0b", 3), false},
        {"\x7f", false},
        {"\x80", false},      // stray continuation byte
        {"\xC0\xAF", false},  // overlong two-byte
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},      // overlong three-byte
        {"\xF0\x80\x80\xAF", false},  // overlong four-byte
        {"\xED\xA0\x80", false},      // surrogate U+D800
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE6\xB8", false},      // truncated
        {"\xE6\x41\xB8", false},  // broken continuation
    };
    // PrintToString escapes the bytes, so a failing case is named readably.
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8Text(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(PropertyRules, TextLengthLimit) {
    // 8192 bytes is the largest accepted length; one more byte is refused.
    EXPECT_FALSE(textRefusal("k", std::string(8192, 'a')));
    const auto refusal = textRefusal("k", std::string(8193, 'a'));
    ASSERT_TRUE(refusal);
    // rfind with position 0 can only match at the start, so this checks the message prefix.
    EXPECT_EQ(refusal->rfind("String property 'k' is too long, value: ", 0), 0u);
    EXPECT_EQ(*textRefusal("k", "\x01"), "String property 'k' is not valid UTF-8 string, value: \x01");
    // 2731 Chinese characters are 8193 bytes.
    std::string chinese;
    for (int i = 0; i < 2731; ++i)
        chinese += "中";
    EXPECT_TRUE(textRefusal("k", chinese));
    // 8190 bytes is 2730 whole three-byte characters, so the text stays valid UTF-8 and under the
    // limit.
    chinese.resize(8190);
    EXPECT_FALSE(textRefusal("k", chinese));
}

TEST(PropertyRules, NamesAndKeys) {
    const struct {
        std::string name;
        const char* refusal;  // null: accepted
    } cases[] = {
        {"total_size", nullptr},
        {"1st_try", nullptr},
        {"$time", nullptr},
        {"501476", nullptr},
        {std::string(100, 'k'), nullptr},
        {"", "The Property Key is empty or too long, max length is 100"},
        {std::string(101, 'k'), "The Property Key is empty or too long, max length is 100"},
        {"fail-reason", "The Property Key need to be a valid variable name."},
        {"fail reason", "The Property Key need to be a valid variable name."},
        {"键", "The Property Key need to be a valid variable name."},
        {"a.b", "The Property Key need to be a valid variable name."},
    };
    for (const auto& c : cases) {
        const auto refusal = nameRefusal("Property Key", c.name);
        if (c.refusal) {
            ASSERT_TRUE(refusal) << c.name;
            EXPECT_EQ(*refusal, c.refusal);
        } else {
            // The streamed message is only built when the expectation fails, that is, when a
            // refusal exists to dereference.
            EXPECT_FALSE(refusal) << c.name << ": " << *refusal;
        }
    }
    // The first argument is the subject that appears in the refusal text.
    EXPECT_EQ(*nameRefusal("Event Name", "bad name"), "The Event Name need to be a valid variable name.");
}

TEST(PropertyRules, DistinctId) {
    // Distinct ID refusals end with a line feed; 255 bytes is the longest accepted length.
    EXPECT_EQ(*distinctIdRefusal(""), "The Distinct ID is empty.\n");
    EXPECT_EQ(*distinctIdRefusal(std::string(256, 'd')), "The Distinct ID is too long, max length is 255.\n");
    EXPECT_FALSE(distinctIdRefusal(std::string(255, 'd')));
    EXPECT_FALSE(distinctIdRefusal("d"));
}

}  // namespace
}  // namespace zu::analytics
