/*
 * Checks wholeJsonNumber against a table of JSON texts. Each text is parsed once, converted at
 * three widths (32- and 64-bit unsigned, 64-bit signed), and compared with the expected value or
 * nullopt. The rows sit at the edges of each range, in both integer and floating-point spelling.
 */
#include "platform/json_number.h"

#include <gtest/gtest.h>

using zu::platform::wholeJsonNumber;

namespace {

// One JSON text and what each field width makes of it; the edges are where a plain cast of the
// library goes wrong.
struct Case {
    const char* json;
    std::optional<std::uint32_t> u32;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
};

TEST(WholeJsonNumber, TakesOnlyWholeNumbersWithinTheField) {
    constexpr auto none = std::nullopt;
    // "9.223372036854775808e18" parses as the double 2^63: the 64-bit unsigned field takes it, but
    // the signed one refuses it because its upper bound is d < 2^63. "-0.0" truncates to itself
    // and becomes 0 at every width.
    const Case cases[] = {
        {"0", 0u, 0u, 0},
        {"4.0", 4u, 4u, 4},
        {"4.5", none, none, none},
        {"-1", none, none, -1},
        {"-0.0", 0u, 0u, 0},
        {"4294967295", 4294967295u, 4294967295u, 4294967295},
        {"4294967296", none, 4294967296u, 4294967296},
        {"5e9", none, 5000000000u, 5000000000},
        {"9223372036854775807", none, 9223372036854775807u, 9223372036854775807},
        {"9223372036854775808", none, 9223372036854775808u, none},
        {"9.223372036854775808e18", none, 9223372036854775808u, none},
        {"-9223372036854775808", none, none, INT64_MIN},
        {"-9.223372036854775808e18", none, none, INT64_MIN},
        {"-9.3e18", none, none, none},
        {"18446744073709551615", none, UINT64_MAX, none},
        {"18446744073709551616", none, none, none},
        {"1.8e20", none, none, none},
        {"1e300", none, none, none},
        {"-1e300", none, none, none},
        {"\"4\"", none, none, none},
        {"true", none, none, none},
        {"null", none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto value = nlohmann::json::parse(c.json);
        EXPECT_EQ(wholeJsonNumber<std::uint32_t>(value), c.u32);
        EXPECT_EQ(wholeJsonNumber<std::uint64_t>(value), c.u64);
        EXPECT_EQ(wholeJsonNumber<std::int64_t>(value), c.i64);
    }
}

}  // namespace
