/*
 * Checks VersionResource against bytes made by VersionResourceBuilder. It covers lookups by block
 * and key, case-insensitive path queries, the reported value lengths and translated strings, and
 * parseVersion. It also feeds damaged, truncated and randomly altered bytes to parse() and then
 * runs every query through exerciseAllQueries(), which asserts that each returned value lies
 * inside the parsed bytes.
 */
#include "platform/version_resource.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/text.h"
#include "platform/version_resource_builder.h"

namespace zu::platform {
namespace {

// Two tables written in the order "080404B0" then "040904b0". The first table's Comments value is
// empty, and the translations list the same two blocks in the same order.
std::vector<std::uint8_t> sampleResource() {
    FixedFileInfo fixed;
    fixed.fileVersionMs = 0x00020005;
    fixed.fileVersionLs = 0x00000011;
    VersionResourceBuilder builder;
    builder.setFixedFileInfo(fixed)
        .addString("080404B0", "ProductName", "雾港传说")
        .addString("080404B0", "FileVersion", "2.5.0.17")
        .addString("080404B0", "Comments", "")
        .addString("040904b0", "ProductName", "Mistharbor Tales")
        .addString("040904b0", "Comments", "english comment")
        .addTranslation(0x0804, 1200)
        .addTranslation(0x0409, 1200);
    // value() throws if build() refused, which makes every test that uses this sample fail.
    return builder.build().value();
}

// Every value a query hands out must lie inside the bytes it came from.
void expectInside(const VersionResource& resource, const std::optional<VersionValue>& value) {
    if (!value)
        return;
    // Text lengths count UTF-16 units, so they are doubled to get bytes; binary lengths are
    // already in bytes.
    const std::size_t bytes = value->text ? std::size_t{value->length} * 2 : value->length;
    ASSERT_LE(value->offset, resource.bytes().size());
    // The size is compared against the room left after offset, so offset + bytes is never computed
    // and cannot overflow.
    ASSERT_LE(bytes, resource.bytes().size() - value->offset);
}

void exerciseAllQueries(const VersionResource& resource) {
    // These paths cover the root, a binary leaf, a grouping block, two text leaves and a path that
    // descends below a leaf.
    for (const char16_t* path :
         {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo",
          u"\\StringFileInfo\\080404b0\\ProductName", u"\\StringFileInfo\\040904b0\\Comments",
          u"\\StringFileInfo\\080404b0\\Comments\\Deeper"}) {
        auto value = resource.query(std::u16string_view(path));
        expectInside(resource, value);
        if (value && value->text)
            resource.textOf(*value);
    }
    // The results are discarded; these calls only need to run on damaged input without leaving the
    // bytes.
    resource.fixedFileInfo();
    resource.translations();
    resource.translatedString(u"ProductName");
}

TEST(VersionResource, ReadsWhatTheBuilderWrote) {
    auto resource = VersionResource::parse(sampleResource());
    ASSERT_TRUE(resource);
    // The table was written as "080404B0", so this lookup with lowercase letters shows that block
    // names match regardless of case.
    EXPECT_EQ(resource->stringValue(u"080404b0", u"ProductName"), utf8ToUtf16("雾港传说"));
    EXPECT_EQ(resource->stringValue(u"080404b0", u"FileVersion"), u"2.5.0.17");
    EXPECT_EQ(resource->stringValue(u"040904b0", u"ProductName"), u"Mistharbor Tales");
    EXPECT_EQ(resource->stringValue(u"080404b0", u"LegalCopyright"), std::nullopt);
    EXPECT_EQ(resource->stringValue(u"041104b0", u"ProductName"), std::nullopt);

    auto fixed = resource->fixedFileInfo();
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->fileVersionMs, 0x00020005u);
    EXPECT_EQ(fixed->fileVersionLs, 0x00000011u);
    // The sample never sets fileType, so this is the FixedFileInfo default, carried through
    // setFixedFileInfo and build.
    EXPECT_EQ(fixed->fileType, 1u);

    auto pairs = resource->translations();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].language, 0x0804);
    EXPECT_EQ(pairs[0].codePage, 1200);
    EXPECT_EQ(pairs[0].blockName(), u"080404b0");
    EXPECT_EQ(pairs[1].blockName(), u"040904b0");
}

TEST(VersionResource, QueriesMatchNamesWithoutRegardToCase) {
    auto resource = VersionResource::parse(sampleResource());
    ASSERT_TRUE(resource);
    const auto expected = resource->query(u"\\StringFileInfo\\080404B0\\ProductName");
    ASSERT_TRUE(expected);
    // Lowercase, uppercase, no leading separator, and doubled or trailing separators must all
    // resolve to the same value offset.
    for (const char* path :
         {"\\stringfileinfo\\080404b0\\productname", "\\STRINGFILEINFO\\080404B0\\PRODUCTNAME",
          "StringFileInfo\\080404b0\\ProductName", "\\\\StringFileInfo\\080404b0\\ProductName\\"}) {
        auto value = resource->query(std::string_view(path));
        ASSERT_TRUE(value) << path;
        EXPECT_EQ(value->offset, expected->offset) << path;
    }
}

TEST(VersionResource, ReportsLengthsAsTheSystemDoes) {
    auto resource = VersionResource::parse(sampleResource());
    ASSERT_TRUE(resource);
    struct Case {
        const char16_t* path;
        std::uint32_t length;
        bool text;
    } cases[] = {
        {u"\\", 52, false},                                     // the fixed part, in bytes
        {u"\\VarFileInfo\\Translation", 8, false},              // two pairs, in bytes
        {u"\\StringFileInfo\\080404b0\\ProductName", 5, true},  // four characters and the NUL
        {u"\\StringFileInfo\\080404b0\\Comments", 1, true},     // empty text still has its NUL
        {u"\\StringFileInfo", 0, true},                         // a block without a value
    };
    for (const Case& c : cases) {
        auto value = resource->query(std::u16string_view(c.path));
        ASSERT_TRUE(value) << utf16ToUtf8(c.path);
        EXPECT_EQ(value->length, c.length) << utf16ToUtf8(c.path);
        EXPECT_EQ(value->text, c.text) << utf16ToUtf8(c.path);
    }
    // Comments was written as "" but still has its NUL, so its reported length is 1 and its text
    // is empty.
    EXPECT_EQ(resource->textOf(*resource->query(u"\\StringFileInfo\\080404b0\\Comments")), u"");
}

TEST(VersionResource, TranslatedStringTakesTheFirstNonEmptyValueInTableOrder) {
    auto resource = VersionResource::parse(sampleResource());
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->translatedString(u"ProductName"), utf8ToUtf16("雾港传说"));
    // The first translated table, 080404b0, has an empty Comments value, so the lookup moves on to
    // 040904b0.
    EXPECT_EQ(resource->translatedString(u"Comments"), u"english comment");  // first table's is empty
    EXPECT_EQ(resource->translatedString(u"CompanyName"), std::nullopt);

    // Without a translation table nothing is translated, though the strings exist.
    auto untranslated = VersionResource::parse(
        VersionResourceBuilder().addString("040904b0", "ProductName", "x").build().value());
    ASSERT_TRUE(untranslated);
    EXPECT_TRUE(untranslated->translations().empty());
    EXPECT_EQ(untranslated->translatedString(u"ProductName"), std::nullopt);
    EXPECT_EQ(untranslated->stringValue(u"040904B0", u"ProductName"), u"x");
}

TEST(VersionResource, ParsesVersionNumbers) {
    using Halves = std::pair<std::uint32_t, std::uint32_t>;
    struct Case {
        const char* text;
        std::optional<Halves> expected;
    } cases[] = {
        {"1.2.3.4", Halves{0x00010002, 0x00030004}},
        {"3.1", Halves{0x00030001, 0}},
        {"65535.0.0.65535", Halves{0xFFFF0000, 0x0000FFFF}},
        {"7", Halves{0x00070000, 0}},
        {"", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"65536", std::nullopt},
        {"1..2", std::nullopt},
        {"1.2.", std::nullopt},
        {"1.0-beta", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionResourceBuilder::parseVersion(c.text), c.expected) << c.text;
}

TEST(VersionResource, BuilderRefusesBlocksPastTheFormatLimit) {
    VersionResourceBuilder builder;
    builder.addString("040904b0", "Huge", std::string(40000, 'x'));  // 80000 bytes as UTF-16
    EXPECT_EQ(builder.build(), std::nullopt);
}

TEST(VersionResource, RejectsBytesThatAreNoVersionResource) {
    auto good = sampleResource();
    std::vector<std::uint8_t> otherKey = good;
    // Byte 6 is the low byte of the root key's first character, directly after the 6-byte header.
    otherKey[6] = 'W';  // "WS_VERSION_INFO"
    std::vector<std::uint8_t> longerThanData = good;
    // A root length of 0xFFFF reaches past the end of the data.
    longerThanData[0] = 0xFF;
    longerThanData[1] = 0xFF;
    std::vector<std::uint8_t> tooShortHeader = good;
    // A length of 4 is shorter than the 6-byte header itself.
    tooShortHeader[0] = 4;
    tooShortHeader[1] = 0;
    for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 0, 0}, otherKey,
                              longerThanData, tooShortHeader}) {
        EXPECT_FALSE(VersionResource::parse(bytes));
    }
    // Bytes after the root block are not part of it.
    std::vector<std::uint8_t> trailing = good;
    trailing.resize(good.size() + 100, 0xAB);
    auto parsed = VersionResource::parse(trailing);
    ASSERT_TRUE(parsed);
    // The parsed resource keeps only the root's declared length, not the 100 trailing bytes.
    EXPECT_EQ(parsed->bytes().size(), good.size());
}

TEST(VersionResource, EveryTruncationFailsOrStaysInside) {
    const auto good = sampleResource();
    // The builder's root length equals the whole buffer, so every prefix from 0 to size - 1 is too
    // short.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(VersionResource::parse(bytes)) << cut;  // the root's length always reaches past the cut
    }
}

// Damaged lengths inside the tree: the walk must neither loop nor leave the bytes.
TEST(VersionResource, DamagedChildBlocksEndTheWalkCleanly) {
    const auto good = sampleResource();
    auto resource = VersionResource::parse(good);
    ASSERT_TRUE(resource);
    const std::size_t productName = resource->query(u"\\StringFileInfo\\080404b0\\ProductName")->offset;
    // The ProductName entry's header lies before its key and value: find it by walking back to
    // the "P" of its key, 6 bytes behind which the header starts.
    std::size_t entry = 0;
    // Keys start at 4-byte-aligned offsets after a 6-byte header, so they sit on even offsets and
    // a step of 2 finds the "P\0r" of "ProductName". Stopping at 6 keeps at - 6 from underflowing.
    for (std::size_t at = productName; at >= 6; at -= 2) {
        if (good[at] == 'P' && good[at + 1] == 0 && good[at + 2] == 'r') {
            entry = at - 6;
            break;
        }
    }
    // An entry offset of 0 would mean the walk never found the key, since the root occupies offset
    // 0.
    ASSERT_NE(entry, 0u);

    struct Case {
        const char* what;
        std::size_t at;
        std::uint16_t value;
    } cases[] = {
        {"entry length 0", entry, 0},
        {"entry length below a header", entry, 5},
        {"entry longer than its table", entry, 0xFFF0},
        {"value longer than its entry", entry + 2, 0x7FFF},
        // The root's header and key take 40 bytes and the fixed part 52: StringFileInfo follows.
        {"StringFileInfo length 0", 40 + 52, 0},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        // Each case overwrites one 16-bit little-endian field. The root stays intact, so parse()
        // must still succeed.
        bytes[c.at] = static_cast<std::uint8_t>(c.value);
        bytes[c.at + 1] = static_cast<std::uint8_t>(c.value >> 8);
        auto damaged = VersionResource::parse(bytes);
        ASSERT_TRUE(damaged) << c.what;
        exerciseAllQueries(*damaged);
    }

    // Keys that never end: everything after the root's key is non-zero.
    auto endless = good;
    // From byte 40 onward no UTF-16 unit is zero, so no key after the root's can find a
    // terminator. Parsing may then fail or succeed.
    for (std::size_t i = 40; i < endless.size(); ++i)
        endless[i] = 0x41;
    if (auto damaged = VersionResource::parse(endless))
        exerciseAllQueries(*damaged);
}

TEST(VersionResource, RandomDamageNeverLeavesTheBytes) {
    const auto good = sampleResource();
    // A fixed seed makes every run produce the same damage.
    std::mt19937 random(20261214);
    for (int round = 0; round < 20000; ++round) {
        auto bytes = good;
        // Each round overwrites 1 to 4 random bytes.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        // One round in four also truncates the bytes to a random shorter length, which may be 0.
        if (random() % 4 == 0)
            bytes.resize(random() % bytes.size());
        if (auto resource = VersionResource::parse(bytes))
            exerciseAllQueries(*resource);
    }
}

}  // namespace
}  // namespace zu::platform
