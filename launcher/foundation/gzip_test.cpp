/*
 * Checks zu::ungzip against gzip streams made by zu::gzip and zlib streams made by zlib's
 * compress2, and checks that cut, corrupt or plain input gives false with an emptied output. Small
 * helpers pack the text, and table-driven tests call inflate, which passes the packed size as a
 * 64-bit count.
 */
#include "launcher/foundation/gzip.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

namespace {

// Views the string's chars as the unsigned bytes the zu API takes; the pointer holds only while
// `s` lives unchanged.
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string gzipped(const std::string& text) {
    std::string out;
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    EXPECT_TRUE(zu::gzip(bytes(text), size, out));
    return out;
}

std::string zlibbed(const std::string& text) {
    // compressBound is the most compress2 can write; compress2 stores the real size back in
    // `size`, which the resize keeps.
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size, bytes(text), text.size(), 9), Z_OK);
    out.resize(size);
    return out;
}

bool inflate(const std::string& packed, std::string& out) {
    const std::uint64_t size = packed.size();
    return zu::ungzip(bytes(packed), size, out);
}

std::string randomText(std::size_t size) {
    // The fixed seed 7 gives the same bytes on every run, and random bytes barely compress, so the
    // packed stream is about as large as the text.
    std::mt19937 random(7);
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>(random());
    return text;
}

TEST(Gzip, InflatesGzipAndZlibStreams) {
    const std::string json = R"({"channelId":"7","cochannelId":"701"})";
    const std::string incompressible = randomText(300000);
    struct Case {
        const char* name;
        std::string packed;
        std::string text;
    } cases[] = {
        {"gzip json", gzipped(json), json},
        {"zlib json", zlibbed(json), json},
        {"gzip incompressible", gzipped(incompressible), incompressible},
        // Inflates to far more than twice its size: many rounds of growing output.
        {"gzip zeros", gzipped(std::string(8 << 20, '\0')), std::string(8 << 20, '\0')},
        {"zlib repeated", zlibbed(std::string(3 << 20, 'z')), std::string(3 << 20, 'z')},
        {"gzip empty text", gzipped(""), ""},
    };
    for (const Case& c : cases) {
        // Starts non-empty, so a pass proves that ungzip replaces the output rather than appending
        // to it.
        std::string out = "stale";
        EXPECT_TRUE(inflate(c.packed, out)) << c.name;
        EXPECT_TRUE(out == c.text) << c.name << ": " << out.size() << " bytes instead of " << c.text.size();
    }
}

TEST(Gzip, RejectsWhatIsNotOneWholeStream) {
    const std::string json = R"({"channelId":"7","cochannelId":"701"})";
    // Half random and half repeated text, so cutting the packed bytes in half lands inside the
    // deflate data, not in the header or trailer.
    const std::string big = gzipped(randomText(100000) + std::string(100000, 'a'));
    std::string badCrc = gzipped(json);
    // The gzip trailer is a CRC-32 and then a 4-byte size, so size-6 is the third CRC byte; the
    // data inflates but the check fails.
    badCrc[badCrc.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
    struct Case {
        const char* name;
        std::string packed;
    } cases[] = {
        {"plain json", json},
        {"empty input", ""},
        {"gzip header only", gzipped(json).substr(0, 10)},
        {"gzip without trailer", gzipped(json).substr(0, gzipped(json).size() - 8)},
        {"gzip cut by one byte", gzipped(json).substr(0, gzipped(json).size() - 1)},
        {"large gzip cut in the middle", big.substr(0, big.size() / 2)},
        {"zlib without checksum", zlibbed(json).substr(0, zlibbed(json).size() - 4)},
        {"corrupt crc", badCrc},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_FALSE(inflate(c.packed, out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

TEST(Gzip, CompressedOutputIsAGzipStream) {
    const std::string packed = gzipped("hello");
    // 18 bytes is a 10-byte gzip header plus an 8-byte trailer; 0x1f 0x8b are the gzip magic
    // bytes.
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
}

}  // namespace
