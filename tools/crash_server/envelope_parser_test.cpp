/*
 * Checks that parseEnvelope reads sized and line payloads and refuses malformed text.
 */
#include "tools/crash_server/envelope_parser.h"

#include <gtest/gtest.h>

namespace zu::testserver {
namespace {

TEST(EnvelopeParserTest, ReadsItemsWithAndWithoutLength) {
    // The sized payload is exactly 12 bytes, and its backslash-n is two characters rather than a
    // newline. A line reader would give the same payload, but the byte count is what gets checked.
    const std::string text =
        "{\"event_id\":\"abc\"}\n"
        "{\"type\":\"event\",\"length\":12}\n"
        "{\"a\":\"x\\ny\"}\n"  // 12 bytes, an escaped newline inside
        "{\"type\":\"attachment\"}\n"
        "raw line\n";
    const auto envelope = parseEnvelope(text);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->header["event_id"], "abc");
    ASSERT_EQ(envelope->items.size(), 2u);
    EXPECT_EQ(envelope->items[0].payload, "{\"a\":\"x\\ny\"}");
    EXPECT_EQ(envelope->items[1].header["type"], "attachment");
    EXPECT_EQ(envelope->items[1].payload, "raw line");
}

TEST(EnvelopeParserTest, RejectsBrokenEnvelopes) {
    // The empty text fails at the header line, because readLine finds nothing at position 0.
    const char* cases[] = {
        "",
        "not json\n",
        "[1,2]\n",
        "{}\n{\"length\":2}\nab\n",                      // item without type
        "{}\n{\"type\":\"event\",\"length\":99}\nab\n",  // length past the end
        "{}\n{\"type\":\"event\",\"length\":-1}\nab\n",
    };
    for (const char* text : cases)
        EXPECT_FALSE(parseEnvelope(text)) << text;
}

}  // namespace
}  // namespace zu::testserver
