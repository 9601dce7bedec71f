/*
 * Checks the conversions under the C locale, so correct results cannot come from locale-dependent
 * library conversion, and pins the U+FFFD rules case by case.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace zu::platform;

TEST(Text, RoundTripsChineseAndAstralUnderTheCLocale) {
    std::setlocale(LC_ALL, "C");
    const std::string utf8 = "\xE9\x9B\xBE\xE6\xB8\xAF/\xF0\x9F\x98\x80 a";  // 雾港/😀 a
    const std::wstring wide = utf8ToWide(utf8);
    // Two three-byte characters, '/', a four-byte one, a space and 'a' give six code points.
    ASSERT_EQ(wide.size(), 6u);
    EXPECT_EQ(wide[0], L'\u96FE');
    EXPECT_EQ(static_cast<char32_t>(wide[3]), U'\U0001F600');
    EXPECT_EQ(wideToUtf8(wide), utf8);

    const std::u16string utf16 = utf8ToUtf16(utf8);
    // Seven units, because the four-byte character needs two UTF-16 units.
    ASSERT_EQ(utf16.size(), 7u);  // the emoji is a surrogate pair
    EXPECT_EQ(utf16[3], 0xD83D);
    EXPECT_EQ(utf16ToUtf8(utf16), utf8);
    EXPECT_EQ(utf16ToWide(utf16), wide);
    EXPECT_EQ(wideToUtf16(wide), utf16);
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
    struct Case {
        std::string in;
        std::wstring out;
    } cases[] = {
        {"a\xFFz", L"a\uFFFDz"},                  // byte that never starts a sequence
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong '/'
        {"\xE6\xB8", L"\uFFFD\uFFFD"},            // cut short
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8ToWide(c.in), c.out) << c.in;
    // "\xEF\xBF\xBD" is the UTF-8 encoding of U+FFFD.
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // 0x110000 is one past the largest code point.
    EXPECT_EQ(wideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

TEST(Text, AsciiLowerLeavesOtherCharactersAlone) {
    EXPECT_EQ(asciiLower(std::string("SOFTWARE\\VyGame\\\xE9\x9B\xBE")), "software\\vygame\\\xE9\x9B\xBE");
    EXPECT_EQ(asciiLower(std::wstring(L"ABC\u00C9")), L"abc\u00C9");
}
