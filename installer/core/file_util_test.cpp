/*
 * Tests the executable-inspection helpers against built PE fixtures, the project's own programs,
 * crafted version resources and synthetic byte buffers. Version-resource lookups go through the
 * real reader, or through a reader seam that one fixture installs per test and clears in TearDown.
 * Certificate-table tests compare against the linker's listing and damage copies of fixture bytes.
 * The JSON scan is checked against fixed expectations and, on random inputs, against a slow
 * step-by-step reference scan that defines its meaning. Many tests call LogText() first so the log
 * exists, then search its whole text for the warning lines the code under test writes.
 */
#include "installer/core/file_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <vector>

#include "installer/core/log.h"
#include "installer/core/util.h"
#include "installer/testing/test_support.h"
#include "platform/file_version.h"
#include "platform/version_resource_builder.h"
#include "zu/testing/files.h"

namespace zu::util {
namespace {

namespace fs = std::filesystem;
using zu::installer::testing::LogText;
using zu::installer::testing::Sandbox;
using zu::installer::testing::Wide;
using zu::platform::MemoryImageSource;

// Joins the build-time fixture directory and a file name with '/'; the file itself is not checked.
std::string peFixture(const std::string& name) {
    return std::string(ZU_PE_FIXTURE_DIR) + "/" + name;
}

// Ends the current test as skipped when the build recorded missing tools, since the PE fixtures
// then were never produced.
#define REQUIRE_PE_FIXTURES()                           \
    if (std::string(ZU_PE_FIXTURES_MISSING).size() > 0) \
    GTEST_SKIP() << "PE fixtures not built; tools missing:" << ZU_PE_FIXTURES_MISSING

// Copies the file's bytes into a vector so a test can overwrite header fields in place and wrap
// them in a memory image.
std::vector<std::uint8_t> bytesOf(const std::string& path) {
    const std::string text = zu::testing::readFile(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Each fixture answers through its translation table: ProductName must come from the block of the
// first pair, while a field stored only in the English block is still found.
TEST(VersionInfoTest, PeFixturesThroughTheirTranslationTable) {
    REQUIRE_PE_FIXTURES();
    LogText();  // open the log before anything is written
    // The signed fixture is included to show that an appended certificate leaves the version
    // resource readable.
    for (const char* name : {"app32.exe", "app64.exe", "app32-signed.exe"}) {
        const std::wstring file = Utf8ToWide(peFixture(name));
        EXPECT_EQ(FileUtil::GetProductName(file), L"\u96fe\u6e2f\u4f20\u8bf4") << name;  // first pair: 0804
        EXPECT_EQ(FileUtil::GetLegalCopyright(file), L"Copyright (C) 2026 Morvel Network") << name;
        EXPECT_EQ(FileUtil::GetVersionInfoString(file, L"OnlyInEnglish").value_or(L"-"), L"english") << name;
        EXPECT_EQ(ReadPackageNameFromVersionInfo(file).value_or("-"), "com.vostra.lumo.pc") << name;
        EXPECT_FALSE(FileUtil::GetVersionInfoString(file, L"Missing").has_value()) << name;
    }
    // This fixture has no version resource, so GetProductName falls back to "" and the size query
    // failure checked below is logged.
    EXPECT_EQ(FileUtil::GetProductName(Utf8ToWide(peFixture("plain64.exe"))), L"");
    const std::string log = LogText();
    // Written by the lookups of the field "Missing" in the loop above.
    EXPECT_NE(log.find("GetVersionInfoString: field not found in version info"), std::string::npos);
    EXPECT_NE(log.find("GetVersionInfoString: GetFileVersionInfoSizeW failed, error=1813"),
              std::string::npos);
}

// The ELF app fixture carries version strings too; a missing file and an empty field name each
// give nothing, each with its own log line.
TEST(VersionInfoTest, ProjectProgramsCarryTheirVersionStrings) {
    LogText();  // open the log before anything is written
    const std::wstring app = Utf8ToWide(ZU_ELF_FIXTURE_APP);
    EXPECT_EQ(FileUtil::GetProductName(app), L"\u96fe\u6e2f\u4f20\u8bf4\u542f\u52a8\u5668");
    EXPECT_EQ(ReadPackageNameFromVersionInfo(app).value_or("-"), "com.vostra.lumo.pc");
    // The file does not exist, so the lookup stops early with "file not found".
    EXPECT_FALSE(FileUtil::GetVersionInfoString(Wide(Sandbox() / "missing.exe"), L"ProductName").has_value());
    // An empty field name is refused before any resource lookup.
    EXPECT_FALSE(FileUtil::GetVersionInfoString(app, L"").has_value());
    const std::string log = LogText();
    EXPECT_NE(log.find("GetVersionInfoString: file not found"), std::string::npos);
    EXPECT_NE(log.find("GetVersionInfoString: fieldName is empty"), std::string::npos);
}

// Crafted resources through the platform's reader seam.
class CraftedVersionInfoTest : public ::testing::Test {
protected:
    // An empty function clears the seam, so later tests read real files again.
    void TearDown() override { zu::platform::setFileVersionReaderForTesting({}); }
    // Builds the resource bytes, parses them once, and installs a reader that returns that parsed
    // resource for every path it is asked about.
    void serve(const zu::platform::VersionResourceBuilder& builder) {
        auto bytes = builder.build();
        ASSERT_TRUE(bytes.has_value());
        auto resource = zu::platform::VersionResource::parse(*bytes);
        ASSERT_TRUE(resource.has_value());
        // The lambda holds its own copy of the parsed resource and ignores the path it receives.
        zu::platform::setFileVersionReaderForTesting([resource](const std::string&) {
            zu::platform::FileVersionRead read;
            read.resource = resource;
            return read;
        });
    }
    // The path names an existing file; the installed reader ignores which one it is.
    std::optional<std::wstring> query(const std::wstring& field) {
        return FileUtil::GetVersionInfoString(Utf8ToWide(ZU_ELF_FIXTURE_APP), field);
    }
};

// With no translation table only the fixed blocks can answer: ProductName comes from 080404B0 and
// LegalCopyright from 040904B0.
TEST_F(CraftedVersionInfoTest, WithoutTranslationTableTheFixedBlocksAnswer) {
    // A 231-character name, the same length the next test shows being refused once a translation
    // table is present.
    const std::string longName(231, 'k');
    zu::platform::VersionResourceBuilder b;
    b.addString("080404B0", "ProductName", "\xe9\x9b\xbe\xe6\xb8\xaf");
    b.addString("040904B0", "LegalCopyright", "Morvel Network");
    b.addString("040904B0", longName, "long");
    serve(b);
    // The UTF-8 bytes stored above must come back as this wide string.
    EXPECT_EQ(query(L"ProductName").value_or(L"-"), L"\u96fe\u6e2f");
    EXPECT_EQ(query(L"LegalCopyright").value_or(L"-"), L"Morvel Network");
    EXPECT_EQ(query(Utf8ToWide(longName)).value_or(L"-"), L"long");
}

// Language 0x0411 with code page 1200, which is 0x04B0, names the block 041104b0 that the
// translation step consults first.
TEST_F(CraftedVersionInfoTest, TranslationBlockWithoutTheFieldFallsBackAndLongNamesFail) {
    LogText();  // open the log before anything is written
    zu::platform::VersionResourceBuilder b;
    b.addTranslation(0x0411, 1200);
    b.addString("041104b0", "ProductName", "ja");
    b.addString("080404B0", "LegalCopyright", "zh");
    b.addString("080404B0", "PackageName", "");
    serve(b);
    // Found in the translation block.
    EXPECT_EQ(query(L"ProductName").value_or(L"-"), L"ja");
    // Missing from the translation block, so the lookup falls back to the fixed block 080404B0.
    EXPECT_EQ(query(L"LegalCopyright").value_or(L"-"), L"zh");
    // The 231-character name is refused here and logs its length.
    EXPECT_FALSE(query(std::wstring(231, L'k')).has_value());
    EXPECT_NE(LogText().find("GetVersionInfoString: fieldName too long (231)"), std::string::npos);
    // 230 characters pass the length check; the field simply does not exist, so the result is
    // nothing.
    EXPECT_TRUE(query(std::wstring(230, L'k')) == std::nullopt);  // allowed length, just not there

    // An empty stored text is a value, but no package name.
    const auto empty = query(L"PackageName");
    // Checked only when a value comes back: either outcome is accepted for an empty stored text,
    // but a non-empty one never is.
    if (empty) {
        EXPECT_EQ(*empty, L"");
    }
    // ReadPackageNameFromVersionInfo turns the empty stored text into nothing.
    EXPECT_FALSE(ReadPackageNameFromVersionInfo(Utf8ToWide(ZU_ELF_FIXTURE_APP)).has_value());
}

// The signed fixtures against the linker's own listing of their data directories.
TEST(CertTableTest, SignedAndUnsignedFixtures) {
    // The signed fixtures' certificate entries are compared with the linker's own listing, and the
    // unsigned ones must report size 0.
    REQUIRE_PE_FIXTURES();
    for (const char* name : {"app32-signed", "app64-signed"}) {
        std::ifstream listing(peFixture(std::string(name) + ".directories.txt"));
        std::string line;
        std::uint32_t expectedOffset = 0, expectedSize = 0;
        // Data directory 4 is the certificate table in the PE format; the two groups capture its
        // hex offset and size.
        const std::regex entry(R"(^Entry 4 ([0-9a-fA-F]+) ([0-9a-fA-F]+) .*)");
        // When several lines match, the last one wins.
        while (std::getline(listing, line)) {
            std::smatch m;
            if (std::regex_match(line, m, entry)) {
                expectedOffset = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
                expectedSize = static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16));
            }
        }
        // A zero size would mean the listing gave nothing to compare against.
        ASSERT_NE(expectedSize, 0u) << name;
        auto image = zu::platform::FileImageSource::open(peFixture(std::string(name) + ".exe"));
        ASSERT_TRUE(image.has_value());
        // Both start at 1 so that a 0 in them can only have been written by the call.
        std::uint32_t offset = 1, size = 1;
        ASSERT_TRUE(ReadPECertTableOffset(*image, offset, size)) << name;
        EXPECT_EQ(offset, expectedOffset) << name;
        EXPECT_EQ(size, expectedSize) << name;
        // The certificate table ends the file. The sum is taken in 64 bits, so it cannot wrap.
        EXPECT_EQ(std::uint64_t{offset} + size, image->size()) << name;
    }
    for (const char* name : {"app32.exe", "app64.exe", "plain64.exe"}) {
        auto image = zu::platform::FileImageSource::open(peFixture(name));
        ASSERT_TRUE(image.has_value());
        std::uint32_t offset = 1, size = 1;
        // Unsigned images are still read successfully; only the size tells them apart.
        EXPECT_TRUE(ReadPECertTableOffset(*image, offset, size)) << name;
        EXPECT_EQ(size, 0u) << name;
    }
}

// Writes v as raw bytes at offset `at`. memcpy needs no alignment, but the vector must already
// hold at + 2 bytes.
void put16(std::vector<std::uint8_t>& b, size_t at, std::uint16_t v) {
    std::memcpy(&b[at], &v, 2);
}
void put32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
    std::memcpy(&b[at], &v, 4);
}
// Reads four raw bytes at `at`, as put32 writes them.
std::uint32_t get32(const std::vector<std::uint8_t>& b, size_t at) {
    std::uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Each case damages a fresh copy of a signed fixture. The read must then fail, and the log must
// hold the matching "ReadPECertTableOffset: " line.
TEST(CertTableTest, TruncatedAndLyingHeadersAreRefused) {
    REQUIRE_PE_FIXTURES();
    LogText();  // open the log before anything is written
    for (const char* name : {"app32-signed.exe", "app64-signed.exe"}) {
        const std::vector<std::uint8_t> good = bytesOf(peFixture(name));
        // e_lfanew at 0x3C holds the file offset of the "PE\0\0" signature.
        const std::uint32_t pe = get32(good, 0x3C);
        // The optional header starts after the 4-byte signature and the 20-byte COFF header, at pe
        // + 24. Its magic bytes 0B 02 mark PE32+.
        const bool is64 = good[pe + 24] == 0x0B && good[pe + 25] == 0x02;
        // NumberOfRvaAndSizes lies at 92 in PE32 and at 108 in PE32+, whose wider fields push it
        // 16 bytes on.
        const size_t countField = pe + 24 + (is64 ? 108 : 92);
        // Data directories start at 96 in PE32 and 112 in PE32+, 8 bytes each, so entry 4 lies at
        // 96 + 32 = 128 or 112 + 32 = 144.
        const size_t entry = pe + 24 + (is64 ? 144 : 128);
        // Cases: a file cut to 0x3E keeps only 2 of e_lfanew's 4 bytes; pe + 2 cuts the signature
        // and pe + 24 the optional header. A count of 4 leaves index 4 undeclared, and entry + 6
        // leaves 6 of the entry's 8 bytes. Setting SizeOfOptionalHeader (pe + 20) to the entry's
        // offset within that header makes the header end just before the entry.
        const struct {
            const char* what;
            std::function<void(std::vector<std::uint8_t>&)> damage;
            const char* line;
        } cases[] = {
            {"cut before e_lfanew", [](auto& b) { b.resize(0x3E); }, "ReadFile e_lfanew failed"},
            {"e_lfanew past the end", [](auto& b) { put32(b, 0x3C, 0xFFFFFFF0); },
             "SetFilePointerEx(PE sig) failed"},
            {"cut inside the signature", [&](auto& b) { b.resize(pe + 2); }, "ReadFile PE sig failed"},
            {"wrong signature", [&](auto& b) { b[pe + 1] = 'X'; }, "PE signature mismatch"},
            {"cut before the optional header", [&](auto& b) { b.resize(pe + 24); },
             "SetFilePointerEx(opt header)"},
            {"unknown magic", [&](auto& b) { put16(b, pe + 24, 0x107); }, "unknown optMagic"},
            {"four directories only", [&](auto& b) { put32(b, countField, 4); }, "no certificate directory"},
            {"optional header too short",
             [&](auto& b) { put16(b, pe + 20, static_cast<std::uint16_t>(entry - pe - 24)); },
             "no certificate directory"},
            {"cut inside the entry", [&](auto& b) { b.resize(entry + 6); }, "ReadFile certEntry failed"},
        };
        // Every case copies `good` again, so each sees exactly one damage.
        for (const auto& c : cases) {
            std::vector<std::uint8_t> bytes = good;
            c.damage(bytes);
            // The memory image reads straight from the copy, which must outlive it.
            MemoryImageSource image(bytes.data(), bytes.size());
            std::uint32_t offset = 0, size = 0;
            EXPECT_FALSE(ReadPECertTableOffset(image, offset, size)) << name << ": " << c.what;
            EXPECT_NE(LogText().find(std::string("ReadPECertTableOffset: ") + c.line), std::string::npos)
                << name << ": " << c.what;
        }
        // A 32-bit image read as 64-bit takes the entry 16 bytes further on.
        std::vector<std::uint8_t> bytes = good;
        // The image is made before the writes below. It is given the vector's data pointer and the
        // vector never resizes, so it sees them.
        MemoryImageSource image(bytes.data(), bytes.size());
        std::uint32_t offset = 0, size = 0;
        // Distinct markers at both possible entry positions show which position the function
        // trusted for this image's magic.
        put32(bytes, pe + 24 + 128, 0x11111111);
        put32(bytes, pe + 24 + 144, 0x22222222);
        ASSERT_TRUE(ReadPECertTableOffset(image, offset, size));
        EXPECT_EQ(offset, is64 ? 0x22222222u : 0x11111111u) << name;
    }
}

TEST(FindJsonStringValueTest, Candidates) {
    // Each case gives raw bytes and the expected answer for the key "packageName". A candidate is
    // the key followed by a colon and a string. Its object is the innermost '{' around it that is
    // not closed before it, outside strings.
    const struct {
        // Label printed when the case fails.
        const char* what;
        // Raw bytes, which may hold NULs when built with an explicit length.
        std::string bytes;
        // nullopt when no object decides.
        std::optional<std::string> expected;
    } cases[] = {
        {"plain object",
         std::string("\x7f"
                     "ELF\0\0{\"a\":1,\"packageName\":\"com.x\"}\0",
                     36),
         "com.x"},
        {"blanks around the colon", "xx{\n  \"packageName\" \t:\r\n \"p q\"\n}", "p q"},
        {"first inside another object's string",
         "{\"s\": \"\\\"packageName\\\": \\\"no\\\"\"} {\"packageName\": \"yes\"}", "yes"},
        {"number value skipped", "{\"packageName\": 5} {\"packageName\": \"later\"}", "later"},
        {"inner object", "{\"outer\": {\"packageName\": \"inner\"}, \"x\": [1,{}]}", "inner"},
        {"braces inside strings", "{\"k\": \"}{\", \"packageName\": \"v\", \"m\": \"{\"}", "v"},
        {"no enclosing brace", "\"packageName\": \"v\"}", std::nullopt},
        {"at offset zero", "\"packageName\": \"v\"", std::nullopt},
        {"no closing brace", "{\"packageName\": \"v\"", std::nullopt},
        {"no string after the colon", "{\"packageName\" \"v\"}", std::nullopt},
        {"key absent", "{\"name\": \"v\"}", std::nullopt},
        {"empty", "", std::nullopt},
        {"the enclosing object's value before a nested one's",
         R"({"packageName":"outer","x":{"packageName":"inner"}})", "outer"},
        {"the enclosing object's value after a nested one's",
         R"({"x":{"packageName":"inner"},"packageName":"outer"})", "inner"},
        {"a string ending in an escaped backslash", R"({"path":"C:\\","packageName":"v"})", "v"},
        {"an escaped quote stays inside its string", R"({"s":"\"}{","packageName":"v"})", "v"},
        {"escapes in the value", R"({"packageName":"a\"b\\c\u00e9\ud83d\ude00\n"})",
         "a\"b\\c\xc3\xa9\xf0\x9f\x98\x80\n"},
        {"the key written with an escape is the key", R"({"packageName":"a","package\u004eame":5})",
         std::nullopt},
        {"a value inside an array is no member", R"({"packageName":"v","a":["packageName",1]})", "v"},
    };
    // The first candidate sits inside a string, and its object parses without the key at top
    // level, so the next candidate decides. A nested candidate that comes first decides through
    // its own object: "inner" rather than "outer".
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(FindJsonStringValue(data, c.bytes.size(), "packageName"), c.expected) << c.what;
    }
    // The trailing comma makes the first candidate's object invalid, so the scan throws instead of
    // moving on to "w".
    const std::string invalid = "{\"packageName\": \"v\", } {\"packageName\": \"w\"}";
    EXPECT_THROW(FindJsonStringValue(reinterpret_cast<const std::uint8_t*>(invalid.data()), invalid.size(),
                                     "packageName"),
                 nlohmann::json::parse_error);
}

// Shapes that made every candidate walk the whole data (or parse one big object again): with
// a few MiB each they end only when every candidate is looked at once.
TEST(FindJsonStringValueTest, AdversarialDataTakesOnePass) {
    // Appends pieces until at least `bytes` are reached, so the result can overshoot by less than
    // one piece.
    const auto repeat = [](const std::string& piece, std::size_t bytes) {
        std::string out;
        out.reserve(bytes + piece.size());
        while (out.size() < bytes)
            out += piece;
        return out;
    };
    // 4 MiB per input.
    constexpr std::size_t kBytes = 4 << 20;
    // Candidates with no '{' anywhere, so none has an object.
    const std::string keys = repeat("\"packageName\":\"x\",", kBytes);
    // One nesting level whose key first holds a string and then a number. Parsed, each level keeps
    // the number, as the "last duplicate" case below shows.
    const std::string level = "{\"packageName\":\"a\",\"packageName\":1,\"z\":";
    const std::string nested = repeat(level, kBytes);
    // With about 4 MiB over 40 bytes per level, the nesting runs far deeper than the 512 open
    // objects the scan keeps.
    const std::size_t levels = nested.size() / level.size();
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::string> expected;
    } cases[] = {
        {"no brace anywhere", keys, std::nullopt},
        {"every candidate opens an object that never closes", repeat("{\"packageName\":\"x\",", kBytes),
         std::nullopt},
        {"one object, the last duplicate not a string", "{" + keys + "\"packageName\":1}", std::nullopt},
        {"then a proper object", "{" + keys + "\"packageName\":1} {\"packageName\":\"late\"}", "late"},
        {"nested objects, each with the duplicate last", nested + "{}" + std::string(levels, '}'),
         std::nullopt},
        {"one long value", "{\"packageName\":\"" + std::string(kBytes, 'v') + "\"}",
         std::string(kBytes, 'v')},
        {"open braces only", std::string(kBytes, '{'), std::nullopt},
        {"brackets nested deep inside an object",
         "{\"packageName\":\"b\",\"a\":" + std::string(kBytes, '[') + std::string(kBytes, ']') + "}", "b"},
        // Named objects pushed out by the nesting: their outcome is unknown, so nothing after
        // them gives a value.
        {"nested objects, the innermost holding a string",
         nested + "{\"packageName\":\"inner\"}" + std::string(levels, '}'), std::nullopt},
    };
    // The list gives no time limit. It only shows that each shape yields its expected answer,
    // including a 4 MiB value returned whole.
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(FindJsonStringValue(data, c.bytes.size(), "packageName"), c.expected) << c.what;
    }
}

// Valid JSON nested up to the depth the scan follows gives the right value wherever it stands.
// Deeper nesting spoils nothing after it, unless an object it pushed out holds a candidate: that
// object might have failed to parse or given a value, so from its candidate on none is given.
TEST(FindJsonStringValueTest, NestedObjects) {
    // Appends exactly `count` copies, unlike the size-bounded helper above.
    const auto repeat = [](const std::string& piece, std::size_t count) {
        std::string out;
        for (std::size_t k = 0; k < count; ++k)
            out += piece;
        return out;
    };
    // Each level carries a different value, so the answer shows which level decided.
    std::string levels;  // 240 levels, each with a name of its own
    for (int k = 0; k < 240; ++k)
        levels += "{\"packageName\":\"level" + std::to_string(k) + "\",\"child\":";
    // Counting objects: "{\"x\":" + 510 levels + "{}" makes 512, the most the scan keeps. 2000 or
    // 600 levels push the outer objects out. In the last case the outer object is valid, and the
    // step-by-step scan would answer "a", yet nothing is given because its outcome was dropped.
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::string> expected;
    } cases[] = {
        {"240 levels, a name on each", levels + "{}" + repeat("}", 240), "level0"},
        {"240 levels, each naming no string after its child, the outermost named",
         repeat("{\"child\":", 240) + "{}" + repeat(",\"packageName\":\"a\",\"packageName\":0}", 239) +
             ",\"packageName\":\"outer\"}",
         "outer"},
        {"512 levels, the outermost named after them",
         "{\"x\":" + repeat("{\"y\":", 510) + "{}" + repeat("}", 510) + ",\"packageName\":\"outer\"}",
         "outer"},
        {"512 levels, the innermost named",
         repeat("{\"y\":", 511) + "{\"packageName\":\"deep\"}" + repeat("}", 511), "deep"},
        {"512 levels of arrays inside",
         "{\"x\":" + repeat("[", 511) + repeat("]", 511) + ",\"packageName\":\"arrays\"}", "arrays"},
        {"nesting past the limit, then an object",
         "{\"x\":" + repeat("{\"y\":", 2000) + "{}" + repeat("}", 2000) + "} {\"packageName\":\"later\"}",
         "later"},
        {"a name before nesting past the limit, the object refused, then another",
         "{\"packageName\":\"a\",\"z\":" + repeat("{\"y\":", 600) + "{}" + repeat("}", 600) +
             ",} {\"packageName\":\"later\"}",
         std::nullopt},
        {"a name after nesting past the limit, the object refused, then another",
         "{\"z\":" + repeat("{\"y\":", 600) + "{}" + repeat("}", 600) +
             ",\"packageName\":\"a\",} {\"packageName\":\"later\"}",
         std::nullopt},
        {"the innermost named inside a refused object nested past the limit",
         "{\"packageName\":\"a\",\"z\":" + repeat("{\"y\":", 600) + "{\"packageName\":\"inner\"}" +
             repeat("}", 600) + ",}",
         std::nullopt},
        {"a name before nesting past the limit, then another object",
         "{\"packageName\":\"a\",\"z\":" + repeat("{\"y\":", 600) + "{}" + repeat("}", 600) +
             "} {\"packageName\":\"later\"}",
         std::nullopt},
    };
    // The same key is used throughout, so only the nesting changes the answer.
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(FindJsonStringValue(data, c.bytes.size(), "packageName"), c.expected) << c.what;
    }
}

// The scan as written out step by step: each candidate walks back to its object's '{' and on
// to its '}' and parses what lies between. Slow, plain, the meaning the one-pass scan must keep.
std::optional<std::string> stepByStepScan(const std::string& bytes, const std::string& key) {
    // The needle includes both quotes, so only the whole key as a JSON string matches, never a
    // longer name that contains it.
    const std::string needle = "\"" + key + "\"";
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // A quote is escaped by an odd run of backslashes before it, as in JSON.
    const auto quote = [&](std::size_t at) {
        std::size_t run = 0;
        while (run < at && bytes[at - 1 - run] == '\\')
            ++run;
        return bytes[at] == '"' && run % 2 == 0;
    };
    // Each occurrence is tried in byte order, and the search resumes one byte after the last hit,
    // so overlapping hits are not skipped.
    for (std::size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
        std::size_t i = at + needle.size();
        while (i < bytes.size() && blank(bytes[i]))
            ++i;
        if (i >= bytes.size() || bytes[i] != ':')
            continue;
        for (++i; i < bytes.size() && blank(bytes[i]);)
            ++i;
        // A candidate needs a string after the colon. At offset 0 no byte lies before it, so no
        // '{' can enclose it.
        if (i >= bytes.size() || bytes[i] != '"' || at == 0)
            continue;
        std::optional<std::size_t> open, close;
        bool inString = false;
        // Walks backwards from just before the needle, toggling at unescaped quotes. Each '}'
        // marks a closed sibling that the next '{' matches, and the first unmatched '{' is the
        // enclosing object's.
        for (std::size_t j = at, depth = 0; j-- > 0;) {
            if (quote(j))
                inString = !inString;
            else if (!inString && bytes[j] == '}')
                ++depth;
            else if (!inString && bytes[j] == '{' && depth-- == 0) {
                open = j;
                break;
            }
        }
        if (!open)
            continue;
        inString = false;
        // Forward from the '{' with depth 1 until the brace that matches it; with none, the
        // candidate is dropped.
        for (std::size_t j = *open + 1, depth = 1; j < bytes.size(); ++j) {
            if (quote(j))
                inString = !inString;
            else if (!inString && bytes[j] == '{')
                ++depth;
            else if (!inString && bytes[j] == '}' && --depth == 0) {
                close = j;
                break;
            }
        }
        if (!close)
            continue;
        // allow_exceptions is true and comments are not ignored, so any invalid text throws, and
        // the first candidate's object decides either way.
        const auto object =
            nlohmann::json::parse(bytes.begin() + *open, bytes.begin() + *close + 1, nullptr, true, false);
        // A valid object without the key as a string lets the next candidate decide.
        if (object.is_object() && object.contains(key) && object[key].is_string())
            return object[key].get<std::string>();
    }
    return std::nullopt;
}

// What a scan answers: its value, no value, or the parser's refusal (an overflowing number is
// refused with an error of its own).
std::string answer(const std::function<std::optional<std::string>()>& scan) {
    try {
        const auto value = scan();
        return value ? "value " + *value : "no value";
    } catch (const nlohmann::json::exception&) {
        return "refused";
    }
}

// An object the JSON parser refuses, around or before the candidate, ends the search with the
// parser's error, never with its own value or a later object's.
TEST(FindJsonStringValueTest, RefusedObjectsGiveNoName) {
    // Every object here is refused by the JSON parser: structure, raw control bytes, bad or
    // unpaired escapes, bytes rejected as UTF-8, malformed numbers and literals, and blanks JSON
    // does not allow.
    const std::string objects[] = {
        // structure
        R"({"packageName":"v",})",
        R"({,"packageName":"v"})",
        R"({"packageName":"v",,"b":1})",
        R"({"a" 1,"packageName":"v"})",
        R"({"a":1 "packageName":"v"})",
        R"({"packageName":"v","a"})",
        R"({"packageName":"v","a":})",
        R"({"packageName":"v",1:2})",
        R"({"packageName":"v",b:2})",
        R"({"packageName":"v","a"::1})",
        R"({"packageName":"v","a":{"b"}})",
        R"({"packageName":"v","a":[1,]})",
        R"({"packageName":"v","a":[,1]})",
        R"({"packageName":"v","a":[1,,2]})",
        R"({"packageName":"v","a":[1 2]})",
        R"({"packageName":"v","a":[1})",
        R"({"packageName":"v","a":]})",
        R"({"packageName":"v","a":[{]}]})",
        R"({"packageName":"v","a":1]})",
        R"({"packageName":"v","a":"x"]})",
        R"({"packageName":"v"]})",
        // strings
        "{\"packageName\":\"v\",\"a\":\"x\x01y\"}",
        "{\"packageName\":\"v\ty\"}",
        "{\"packageName\":\"v\ny\"}",
        "{\"packageName\":\"v\x7f\x1fy\"}",
        std::string("{\"packageName\":\"v") + '\0' + "\"}",
        R"({"packageName":"v","a":"\x"})",
        R"({"packageName":"v\q"})",
        R"({"packageName":"v\U0041"})",
        R"({"packageName":"v\u12g4"})",
        R"({"packageName":"v\u123"})",
        R"({"packageName":"\ud800"})",
        R"({"packageName":"\udc00"})",
        R"({"packageName":"\ud800\u0041"})",
        R"({"packageName":"\ud800x"})",
        R"({"packageName":"\ud800\n"})",
        R"({"packageName":"\ud800\ud800"})",
        R"({"packageName":"\udbff\ue000"})",
        "{\"packageName\":\"\xc0\x80\"}",
        "{\"packageName\":\"\xe0\x80\x80\"}",
        "{\"packageName\":\"\xed\xa0\x80\"}",
        "{\"packageName\":\"\xf4\x90\x80\x80\"}",
        "{\"packageName\":\"\xf5\x80\x80\x80\"}",
        "{\"packageName\":\"\xc3\"}",
        "{\"packageName\":\"\x80\"}",
        // numbers and literals
        R"({"n":01,"packageName":"v"})",
        R"({"n":-01,"packageName":"v"})",
        R"({"n":1.,"packageName":"v"})",
        R"({"n":.5,"packageName":"v"})",
        R"({"n":-,"packageName":"v"})",
        R"({"n":+1,"packageName":"v"})",
        R"({"n":1e,"packageName":"v"})",
        R"({"n":1e+,"packageName":"v"})",
        R"({"n":1.e5,"packageName":"v"})",
        R"({"n":0x10,"packageName":"v"})",
        R"({"n":1e999,"packageName":"v"})",
        R"({"n":-2e308,"packageName":"v"})",
        R"({"n":tru,"packageName":"v"})",
        R"({"n":nulll,"packageName":"v"})",
        R"({"n":True,"packageName":"v"})",
        R"({"n":NaN,"packageName":"v"})",
        R"({"packageName":"v","n":tru})",
        R"({"packageName":"v","n":[fals]})",
        R"({"packageName":"v","n":1.})",
        R"({"packageName":"v","n":-})",
        R"({"packageName":"v","n":2e})",
        // blanks JSON does not know
        "{\"packageName\":\"v\",\f\"b\":1}",
        "{\"packageName\":\"v\",\v\"b\":1}",
        "{\"packageName\":\"v\",\xc2\xa0\"b\":1}",
        // an object around the candidate's, refused after the nested one
        R"({"packageName":"v","o":{"packageName":"w"},})",
    };
    for (const std::string& object : objects) {
        // The valid object after each one must not be reached: the refused first object ends the
        // search with an error.
        const std::string bytes = "MZ\x90" + object + " {\"packageName\":\"later\"}";
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        EXPECT_EQ(answer([&] { return stepByStepScan(bytes, "packageName"); }), "refused") << object;
        EXPECT_EQ(answer([&] { return FindJsonStringValue(data, bytes.size(), "packageName"); }), "refused")
            << object;
    }
}

// Random data made of the pieces that matter (braces, quotes, escapes, the key with values told
// apart, colons, arrays, numbers, literals, UTF-8) gives the same answer, or an error where the
// JSON parser raises one, as the step-by-step scan.
TEST(FindJsonStringValueTest, SameAnswersAsTheStepByStepScan) {
    // Fragments for keys, string values, number values, open and close braces, escapes and UTF-8
    // bytes, so random joins produce candidates, valid objects and refused ones.
    const std::vector<std::string> pieces = {"{",
                                             "}",
                                             "\"",
                                             "\\",
                                             ":",
                                             " ",
                                             ",",
                                             "x",
                                             "\"a\"",
                                             "1",
                                             "[",
                                             "]",
                                             "true",
                                             "nul",
                                             "-0.5e3",
                                             "1e999",
                                             "01",
                                             "2.",
                                             "\\u00e9",
                                             "\\ud800",
                                             "\\udc00",
                                             "\\n",
                                             "\xc3\xa9",
                                             "\xe9",
                                             "\x01",
                                             "\"packageName\"",
                                             "\"packageName\":\"v1\"",
                                             "{\"packageName\":\"v2\"",
                                             "\"packageName\": \"v3\"}",
                                             ",\"packageName\":5",
                                             "{\"packageName\":\"v4\",\"o\":"};
    // A fixed seed makes every run try the same inputs.
    std::mt19937 random(20261215);
    int found = 0, thrown = 0, none = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string bytes;
        // Between 1 and 24 pieces per input.
        const int count = 1 + static_cast<int>(random() % 24);
        for (int k = 0; k < count; ++k)
            bytes += pieces[random() % pieces.size()];
        std::optional<std::string> expected;
        bool expectedThrow = false;
        // The reference's answer, or whether it throws, is the expectation.
        try {
            expected = stepByStepScan(bytes, "packageName");
        } catch (const nlohmann::json::exception&) {
            expectedThrow = true;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        if (expectedThrow) {
            // Only the exception's base class is required, since the parse and range errors both
            // derive from it.
            EXPECT_THROW(FindJsonStringValue(data, bytes.size(), "packageName"), nlohmann::json::exception)
                << bytes;
            ++thrown;
        } else {
            EXPECT_EQ(FindJsonStringValue(data, bytes.size(), "packageName"), expected) << bytes;
            found += expected.has_value();
            none += !expected.has_value();
        }
    }
    // The pieces reach every outcome.
    EXPECT_GT(found, 100);
    EXPECT_GT(thrown, 100);
    EXPECT_GT(none, 100);
}

TEST(PackageNameTest, FoundInTheBuiltLauncher) {
    LogText();  // open the log before anything is written
    // The launcher built by the project embeds the configuration, and its raw bytes yield the
    // package name.
    EXPECT_EQ(ReadPackageNameFromPE(Utf8ToWide(ZU_LAUNCHER_EXE)).value_or("-"), "com.vostra.lumo.pc");
    EXPECT_NE(
        LogText().find("ReadPackageNameFromPE: found packageName from raw data, value=com.vostra.lumo.pc"),
        std::string::npos);
    // The version resource names the same package and the game, which is how the
    // installer and the uninstaller recognise a launcher.
    EXPECT_EQ(ReadPackageNameFromVersionInfo(Utf8ToWide(ZU_LAUNCHER_EXE)).value_or("-"),
              "com.vostra.lumo.pc");
    EXPECT_EQ(FileUtil::GetProductName(Utf8ToWide(ZU_LAUNCHER_EXE)), L"\u96fe\u6e2f\u4f20\u8bf4");
    EXPECT_FALSE(FileUtil::GetLegalCopyright(Utf8ToWide(ZU_LAUNCHER_EXE)).empty());
}

TEST(PackageNameTest, FileLimitsAndBadContent) {
    LogText();  // open the log before anything is written
    // A file of exactly the limit is read; one byte under the limit refuses it and logs the size
    // and limit.
    const fs::path exact = Sandbox() / "exact.bin";
    zu::testing::writeFile(exact, std::string(100, 'a'));
    EXPECT_EQ(ReadFileBytes(Wide(exact), 100).size(), 100u);
    EXPECT_TRUE(ReadFileBytes(Wide(exact), 99).empty());
    EXPECT_NE(LogText().find("ReadFileBytes: file too large (100 bytes, max=99): " + exact.string()),
              std::string::npos);
    // A missing file gives an empty vector.
    EXPECT_TRUE(ReadFileBytes(Wide(Sandbox() / "none"), 100).empty());

    const fs::path huge = Sandbox() / "huge.exe";  // sparse: no disk blocks
    { std::ofstream(huge).put('{'); }
    // Extends the file to 0x8000000 + 1 = 134217729 bytes without writing data, one byte over the
    // 128 MiB limit.
    ASSERT_EQ(::truncate(huge.c_str(), 0x8000000 + 1), 0);
    // Refused by size before any scan.
    EXPECT_FALSE(ReadPackageNameFromPE(Wide(huge)).has_value());
    EXPECT_NE(LogText().find("ReadPackageNameFromPE: failed to read file: " + huge.string()),
              std::string::npos);

    const fs::path broken = Sandbox() / "broken.exe";
    // The trailing comma makes the object invalid. ReadPackageNameFromPE catches the parse error,
    // logs it at ERROR level, and returns nothing.
    zu::testing::writeFile(broken, "MZ..{\"packageName\": \"v\",}..");
    EXPECT_FALSE(ReadPackageNameFromPE(Wide(broken)).has_value());
    EXPECT_NE(LogText().find("ERROR ["), std::string::npos);
    EXPECT_NE(LogText().find("ReadPackageNameFromPE: exception: [json.exception.parse_error"),
              std::string::npos);

    // A long value is logged by its start only.
    const fs::path longName = Sandbox() / "long.exe";
    // The value of 100000 bytes is returned whole; only its log line is cut.
    zu::testing::writeFile(longName, "MZ{\"packageName\":\"" + std::string(100000, 'n') + "\"}");
    EXPECT_EQ(ReadPackageNameFromPE(Wide(longName)).value_or("").size(), 100000u);
    // The log shows the first 256 bytes of the value, then "... (100000 bytes)".
    EXPECT_NE(LogText().find("value=" + std::string(256, 'n') + "... (100000 bytes)"), std::string::npos);
    // No run of 257 'n's may appear anywhere in the log.
    EXPECT_EQ(LogText().find(std::string(257, 'n')), std::string::npos);

    const fs::path none = Sandbox() / "none.exe";
    // No candidate at all, which is logged as not found.
    zu::testing::writeFile(none, "MZ nothing");
    EXPECT_FALSE(ReadPackageNameFromPE(Wide(none)).has_value());
    EXPECT_NE(LogText().find("ReadPackageNameFromPE: packageName not found in " + none.string()),
              std::string::npos);
}

}  // namespace
}  // namespace zu::util
