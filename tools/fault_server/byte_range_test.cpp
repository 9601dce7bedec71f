/*
 * Checks resolveRange against a table of headers and sizes, tracing each case by its header text.
 * Every case has its verdict compared, and only satisfiable cases have their range compared.
 */
#include "tools/fault_server/byte_range.h"

#include <gtest/gtest.h>

namespace zu::testserver {
namespace {

TEST(ResolveRangeTest, ResolvesSingleRangesAgainstTheSize) {
    struct Case {
        const char* header;
        int64_t size;
        RangeVerdict verdict;
        int64_t first;
        int64_t last;
    };
    // Cases cover explicit, open and suffix ranges, blanks around the parts, offsets past 32 bits,
    // starts at or past the size, and syntax that must fall back to the whole file.
    const Case cases[] = {
        {"bytes=0-9", 100, RangeVerdict::Satisfiable, 0, 9},
        {"bytes=99-99", 100, RangeVerdict::Satisfiable, 99, 99},
        {"bytes=10-", 100, RangeVerdict::Satisfiable, 10, 99},
        {"bytes=90-5000", 100, RangeVerdict::Satisfiable, 90, 99},  // end cut to the file
        {"bytes=-3", 100, RangeVerdict::Satisfiable, 97, 99},
        {"bytes=-500", 100, RangeVerdict::Satisfiable, 0, 99},
        {" bytes= 4 - 6 ", 100, RangeVerdict::Satisfiable, 4, 6},
        {"bytes=4294967296-4294967300", 5000000000LL, RangeVerdict::Satisfiable, 4294967296LL, 4294967300LL},
        {"bytes=100-", 100, RangeVerdict::Unsatisfiable, 0, 0},
        {"bytes=100-200", 100, RangeVerdict::Unsatisfiable, 0, 0},
        {"bytes=0-0", 0, RangeVerdict::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, RangeVerdict::Unsatisfiable, 0, 0},
        {"", 100, RangeVerdict::None, 0, 0},
        {"bytes=9-3", 100, RangeVerdict::None, 0, 0},
        {"bytes=0-1,5-6", 100, RangeVerdict::None, 0, 0},
        {"items=0-1", 100, RangeVerdict::None, 0, 0},
        {"bytes=a-b", 100, RangeVerdict::None, 0, 0},
        {"bytes=-", 100, RangeVerdict::None, 0, 0},
        {"bytes=99999999999999999999-", 100, RangeVerdict::None, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const RangeRequest r = resolveRange(c.header, c.size);
        EXPECT_EQ(r.verdict, c.verdict);
        // Other verdicts leave range at its default, so their first and last columns are never
        // checked.
        if (c.verdict == RangeVerdict::Satisfiable) {
            EXPECT_EQ(r.range.first, c.first);
            EXPECT_EQ(r.range.last, c.last);
        }
    }
}

}  // namespace
}  // namespace zu::testserver
