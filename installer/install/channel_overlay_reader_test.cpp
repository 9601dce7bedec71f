/*
 * Tests the reading of a trailing block (payload, an 8-byte marker, then the payload's length as 4
 * little-endian bytes) from a host executable. Each case writes its bytes to host.exe in a
 * sandbox, reads them back through ChannelOverlayReader, and checks the returned payload and,
 * where given, a line of the log. The crafted cases cover lengths, nested and truncated blocks,
 * and how far back the search reaches. A signed fixture shows that the overlay ends where its
 * certificate table begins. ParseOverlayPayload is checked for how it splits a payload into
 * channelId and cochannelId and refuses bad values.
 */
#include "installer/install/channel_overlay_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "installer/core/log.h"
#include "installer/testing/test_support.h"
#include "zu/testing/files.h"

namespace zu {
namespace {

namespace fs = std::filesystem;
using zu::installer::testing::LogText;
using zu::installer::testing::Sandbox;
using zu::installer::testing::Wide;

// Least significant byte first, so 0x100001 becomes the bytes 01 00 10 00.
std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The length counts only the payload, so block("channelId1") stores 10 and adds 12 bytes after it.
std::string block(const std::string& payload) {
    return payload + "CHNLOVLY" + le32(payload.size());
}

// A PE32 header whose certificate-table entry holds (offset, size), padded to 5000 bytes.
std::string peImage(std::uint32_t certOffset, std::uint32_t certSize) {
    // The PE header sits at 0x40, and the optional header starts 24 bytes after it. In a PE32
    // optional header the data directory begins at +96, and the certificate table is its fifth
    // entry, at +128 (offset) and +132 (size).
    std::string image(5000, '\0');
    image.replace(0, 2, "MZ");
    image.replace(0x3C, 4, le32(0x40));
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    image.replace(0x40 + 20, 2, std::string("\xE0\0", 2));    // SizeOfOptionalHeader 224
    image.replace(0x40 + 24, 2, std::string("\x0B\x01", 2));  // PE32
    image.replace(0x40 + 24 + 92, 4, le32(16));               // NumberOfRvaAndSizes
    image.replace(0x40 + 24 + 128, 4, le32(certOffset));
    image.replace(0x40 + 24 + 132, 4, le32(certSize));
    return image;
}

// Every call rewrites the same sandbox file, so a case never sees bytes left by another.
std::string readOverlay(const std::string& bytes) {
    const fs::path file = Sandbox() / "host.exe";
    zu::testing::writeFile(file, bytes);
    return ChannelOverlayReader().Read(file.string());
}

TEST(ChannelOverlayReaderTest, CraftedUnsignedFiles) {
    LogText();
    const std::string image(5000, 'x');
    const std::string big(0x100000, 'p');
    // A null line means the case checks only the returned payload.
    const struct {
        const char* what;
        std::string bytes;
        std::string expected;
        const char* line;
    } cases[] = {
        {"block at the end", image + block("channelId8@cochannelId9"), "channelId8@cochannelId9",
         "ChannelOverlayReader::Read: success, len=23"},
        {"no block", image, "", "ChannelOverlayReader::FindMagicPos: magic not found, no overlay"},
        {"two blocks: the later one", image + block("channelId1") + block("channelId2"), "channelId2",
         nullptr},
        {"largest payload", big + block(big).substr(big.size()), big, "success, len=1048576"},
        {"payload over the limit", std::string(0x100001, 'p') + "CHNLOVLY" + le32(0x100001), "",
         "invalid or excessive data length=1048577"},
        {"length 0", image + "CHNLOVLY" + le32(0), "", "invalid or excessive data length=0"},
        {"length beyond the start", std::string("ab") + "CHNLOVLY" + le32(3), "",
         "invalid or excessive data length=3"},
        {"magic without room for its length", image + block("channelId5") + "CHNLOVLY", "channelId5",
         nullptr},
        {"magic 65537 bytes before the end", "channelId5CHNLOVLY" + le32(10) + std::string(65537 - 12, 'z'),
         "", nullptr},
        {"magic 65536 bytes before the end", "channelId5CHNLOVLY" + le32(10) + std::string(65536 - 12, 'z'),
         "channelId5", nullptr},
        {"under 12 bytes", "CHNLOVLY" + std::string(3, '\0'), "",
         "ChannelOverlayReader::ValidateFileSize: file too small or GetFileSizeEx failed"},
        // Offset 0 is no table: the overlay ends at the end of the file.
        {"certificate entry (0, 16)", peImage(0, 16) + block("channelId3@cochannelId4"),
         "channelId3@cochannelId4", "ReadPECertTableOffset: certOffset=0, certSize=16"},
        {"certificate entry (16, 0)", peImage(16, 0) + block("channelId3"), "channelId3",
         "ReadPECertTableOffset: no certificate table present"},
    };
    // The log is searched as a whole, so a matching line may come from any earlier step.
    for (const auto& c : cases) {
        EXPECT_EQ(readOverlay(c.bytes), c.expected) << c.what;
        if (c.line) {
            EXPECT_NE(LogText().find(c.line), std::string::npos) << c.what;
        }
    }
    EXPECT_EQ(ChannelOverlayReader().Read((Sandbox() / "missing.exe").string()), "");
    EXPECT_NE(LogText().find("ChannelOverlayReader::OpenExeFile: CreateFileW failed, err=2"),
              std::string::npos);
}

// A signed PE file with the block placed before its certificate table, whose offset moves with it.
TEST(ChannelOverlayReaderTest, SignedHostsEndTheOverlayAtTheirCertificateTable) {
    // A non-empty ZU_PE_FIXTURES_MISSING means the signed fixture could not be built, so the test
    // skips.
    if (std::string(ZU_PE_FIXTURES_MISSING).size() > 0)
        GTEST_SKIP() << "PE fixtures not built";
    LogText();
    const std::string signedFile =
        zu::testing::readFile(std::string(ZU_PE_FIXTURE_DIR) + "/app32-signed.exe");
    std::uint32_t pe, certOffset, certSize;
    // Bytes are copied with memcpy rather than read through a cast pointer; the entry offset
    // follows the same layout as peImage.
    std::memcpy(&pe, &signedFile[0x3C], 4);
    const size_t entry = pe + 24 + 128;
    std::memcpy(&certOffset, &signedFile[entry], 4);
    std::memcpy(&certSize, &signedFile[entry + 4], 4);
    // The fixture's table must end exactly at the end of the file, or moving it below would not
    // test the boundary.
    ASSERT_EQ(std::uint64_t{certOffset} + certSize, signedFile.size());

    const std::string overlay = block("channelId7@cochannelId9");
    // The block goes just before the table. The table's offset then grows by overlay.size(), which
    // is 23 + 12 = 35, so it still points at the same bytes. The reader must then stop the overlay
    // at certOffset + 35.
    std::string before = signedFile.substr(0, certOffset) + overlay + signedFile.substr(certOffset);
    const std::string movedOffset = le32(certOffset + overlay.size());
    before.replace(entry, 4, movedOffset);
    EXPECT_EQ(readOverlay(before), "channelId7@cochannelId9");
    EXPECT_NE(LogText().find("signature detected, overlayEnd=" + std::to_string(certOffset + overlay.size())),
              std::string::npos);

    // Appended after the table: past the overlay's end, not found.
    EXPECT_EQ(readOverlay(signedFile + overlay), "");

    // A table that claims to reach past the end: the search runs back from the end of the file.
    std::string lying = signedFile + overlay;
    // Growing the size by 0x10000 makes offset plus size pass the file's end. The reader then
    // searches from the end of the file and finds the appended block.
    lying.replace(entry + 4, 4, le32(certSize + 0x10000));
    EXPECT_EQ(readOverlay(lying), "channelId7@cochannelId9");
    EXPECT_NE(LogText().find("DetermineOverlayEnd: certificate table extends beyond file size"),
              std::string::npos);
}

// The real installer host carries no block of its own, so only an appended one is read.
TEST(ChannelOverlayReaderTest, TheInstallerHostWithABlockAppended) {
    const std::string host = zu::testing::readFile(ZU_INSTALLER_HOST);
    // Guards against an empty or failed read making the first expectation pass trivially.
    ASSERT_GT(host.size(), 1000u);
    EXPECT_EQ(readOverlay(host), "");
    EXPECT_EQ(readOverlay(host + block("channelId8@cochannelId9")), "channelId8@cochannelId9");
}

// A key counts only at the start of the payload or right after an '@'. A value that is refused is
// dropped on its own, and the other key still parses.
TEST(ChannelOverlayPayloadTest, KeysAtTheStartOrAfterAnAtSign) {
    const struct {
        std::string payload;
        std::string channel;
        std::string cochannel;
    } cases[] = {
        {"channelId7@cochannelId9", "7", "9"},
        {"cochannelId5@channelId7", "7", "5"},  // "channelId" inside "cochannelId" is no key
        {"channelId7", "7", ""},
        {"cochannelId9", "", "9"},
        {"channelId@cochannelId", "", ""},
        {"channelId a b@cochannelId c ", " a b", " c "},
        {"xchannelId1@cochannelId2", "", "2"},
        {"channelId\xe9\x9b\xbe@cochannelId9", "\xe9\x9b\xbe", "9"},
        {"", "", ""},
        // Refused where read: the other value stays.
        {"channelId8\nappKey=evil@cochannelId9", "", "9"},
        {"channelId8@cochannelId7\r01", "8", ""},
        {std::string("channelId8\0@cochannelId9", 24), "", "9"},
        {"channelId8@cochannelId\xff\xfe", "8", ""},
        {"channelId\xe9\x9b@cochannelId9", "", "9"},  // cut inside a character
        {"channelId\x01@cochannelId9", "", "9"},
    };
    // Each case checks both fields, so a refused value cannot leak into the other key.
    for (const auto& c : cases) {
        const installer::OverlayChannel channel = installer::ParseOverlayPayload(c.payload);
        EXPECT_EQ(channel.channelId, c.channel) << c.payload;
        EXPECT_EQ(channel.cochannelId, c.cochannel) << c.payload;
    }
    // Taken as a snapshot, so that `after` holds only what the next two calls log.
    const std::string log = LogText();
    installer::ParseOverlayPayload("");
    installer::ParseOverlayPayload("channelId7@cochannelId9");
    const std::string after = LogText().substr(log.size());
    EXPECT_NE(after.find("VyInstallPlugin: No channelParam from overlay."), std::string::npos);
    EXPECT_NE(after.find("VyInstallPlugin: channelParam from overlay = channelId7@cochannelId9"),
              std::string::npos);
    EXPECT_NE(after.find("VyInstallPlugin: Parsed channelId = 7"), std::string::npos);
    EXPECT_NE(after.find("VyInstallPlugin: Parsed cochannelId = 9"), std::string::npos);
    // A line break in channelId must log the refusal message rather than the value.
    installer::ParseOverlayPayload("channelId8\n@cochannelId9");
    EXPECT_NE(LogText().find("VyInstallPlugin: channelId from overlay holds a line break, a control "
                             "character or bytes that are not UTF-8, ignored."),
              std::string::npos);
}

}  // namespace
}  // namespace zu
