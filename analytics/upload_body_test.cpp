/*
 * Checks the upload body helpers against fixed vectors and round trips. It covers Base64 and
 * percent-encoding in both directions, a gzip stream that the system's gzip program must unpack,
 * and the batch array text. It also takes the finished form body apart step by step and decodes it
 * back to the batch.
 */
#include "analytics/upload_body.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "zu/testing/sandbox.h"

namespace zu::analytics {
namespace {

// Each pair is checked both ways. In the last pair the encoding uses "+" and "/". The rejected
// inputs cover a length that is not a multiple of four, three pads, data after a pad, a character
// outside the alphabet, and a pad in front.
TEST(UploadBody, Base64MatchesTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), plain);
    }
    for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9*", "=Zg="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(UploadBody, PercentEncodingKeepsOnlyUnreservedBytes) {
    EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percentEncode("+/="), "%2B%2F%3D");
    EXPECT_EQ(percentEncode(" &\xff"), "%20%26%FF");
    // Lower-case hex digits decode too, and "+" stays a plus rather than becoming a space; "%2" is
    // cut short and "%G0" has a non-hex digit.
    EXPECT_EQ(percentDecode("%2B%2f%3D+x"), "+/=+x");
    EXPECT_FALSE(percentDecode("%2"));
    EXPECT_FALSE(percentDecode("%G0"));
}

TEST(UploadBody, GzipStreamIsLevelNineWithHeader) {
    const std::string batch = R"([{"event":"501476"},{"event":"501475"}])";
    const auto packed = gzipCompress(batch);
    ASSERT_TRUE(packed);
    // 18 bytes is the smallest gzip member, a 10-byte header plus an 8-byte trailer of CRC-32 and
    // length, so bytes 0 to 8 can be read below.
    ASSERT_GE(packed->size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[2]), 0x08);  // deflate
    EXPECT_EQ(static_cast<unsigned char>((*packed)[8]), 0x02);  // XFL: maximum compression
    // The system's gzip program reads it: the stream is a real gzip file.
    const std::string path = zu::testing::sandboxDir() + "/batch.gz";
    std::ofstream(path, std::ios::binary) << *packed;
    FILE* pipe = popen(("gzip -dc '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string unpacked;
    char buffer[256];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        unpacked.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(unpacked, batch);
    EXPECT_EQ(gzipDecompress(*packed), batch);
    // Dropping the last 6 bytes cuts into the trailer, so the stream must be reported as damaged.
    EXPECT_FALSE(gzipDecompress(packed->substr(0, packed->size() - 6)));
}

TEST(UploadBody, BatchTextIsACompactArray) {
    EXPECT_EQ(buildBatchText({}), "[]");
    EXPECT_EQ(buildBatchText({"{\"a\":1}"}), "[{\"a\":1}]");
    EXPECT_EQ(buildBatchText({"{}", "{\"b\":2}", "{}"}), "[{},{\"b\":2},{}]");
}

TEST(UploadBody, BodyIsFormFieldOfEncodedGzip) {
    const std::string batch = "[" + std::string(4000, 'x') + "]";
    const auto body = buildUploadBody(batch);
    ASSERT_TRUE(body);
    ASSERT_EQ(body->rfind("data_list=", 0), 0u);
    const std::string suffix = "&gzip=1";
    ASSERT_EQ(body->compare(body->size() - suffix.size(), suffix.size(), suffix), 0);
    // 10 is the length of "data_list=". What remains before the suffix is the percent-encoded
    // field, which must hold none of Base64's "+", "/" or "=", nor the form separator "&".
    const std::string field = body->substr(10, body->size() - 10 - suffix.size());
    EXPECT_EQ(field.find_first_of("+/=&"), std::string::npos);
    const auto base64 = percentDecode(field);
    ASSERT_TRUE(base64);
    EXPECT_EQ(base64->find('\n'), std::string::npos);
    EXPECT_EQ(base64Encode(*gzipCompress(batch)), *base64);
    EXPECT_EQ(gzipDecompress(*base64Decode(*base64)), batch);
}

}  // namespace
}  // namespace zu::analytics
