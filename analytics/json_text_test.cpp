/*
 * Checks the JSON text helpers against exact expected strings. The cases cover escapes, six-digit
 * number formatting and local date-time output under fixed time zones. Two small wrappers turn
 * each append call into a returned string.
 */
#include "analytics/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace zu::analytics {
namespace {

// Starts from an empty string so the result is exactly what the helper appended.
std::string jsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

std::string jsonNumber(double value) {
    std::string out;
    appendJsonNumber(out, value);
    return out;
}

// The string literals are split as "a\x01" "b" because a hex escape would otherwise swallow the
// following 'b'. Explicit lengths keep embedded NUL bytes, as in "nul\0end".
TEST(JsonText, StringEscapes) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\Games\\Zu", R"("C:\\Games\\Zu")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("a\x01"
                     "b",
                     3),
         R"("a\u0001b")"},
        {std::string("\x1f\x0b", 2), R"("\u001f\u000b")"},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"\x7f", "\"\x7f\""},                          // not a JSON control character
        {"/slash/", R"("/slash/")"},                   // solidus stays
        {"游戏下载", "\"游戏下载\""},                  // UTF-8 bytes written raw
        {"\xF0\x9F\x8E\xAE", "\"\xF0\x9F\x8E\xAE\""},  // four-byte sequence raw
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonString(c.input), c.expected) << c.expected;
}

// This is %g behaviour: exponent form appears when the decimal exponent is below -4 or at least 6.
// So 100000 stays fixed while 1e6 becomes "1e+06", and 0.0001 stays fixed while 0.00001 becomes
// "1e-05". Negative zero keeps its sign.
TEST(JsonText, NumbersUseSixSignificantDigits) {
    const struct {
        double input;
        const char* expected;
    } cases[] = {
        {0.1, "0.1"},         {1234.5678, "1234.57"}, {1234567.0, "1.23457e+06"},
        {100000.0, "100000"}, {1000000.0, "1e+06"},   {0.00001, "1e-05"},
        {0.0001, "0.0001"},   {-2.5, "-2.5"},         {3.0, "3"},
        {0.0, "0"},           {-0.0, "-0"},           {1.5e300, "1.5e+300"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonNumber(c.input), c.expected) << c.expected;
}

TEST(JsonText, LocalDateTimeHasMilliseconds) {
    // setenv and tzset change the zone for the whole process, so localtime_r in
    // formatLocalDateTime sees it. The test ends by setting TZ back to UTC.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    // 2030-01-01 04:00:00.500 UTC is 12:00:00.500 in UTC+8.
    EXPECT_EQ(formatLocalDateTime({1893470400, 500}), "2030-01-01 12:00:00.500");
    EXPECT_EQ(formatLocalDateTime({1893470400, 7}), "2030-01-01 12:00:00.007");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(formatLocalDateTime({0, 0}), "1970-01-01 00:00:00.000");
}

}  // namespace
}  // namespace zu::analytics
