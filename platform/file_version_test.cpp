/*
 * Tests readFileVersion end to end against PE fixtures made by external tools and ELF fixtures
 * that carry the embedded section, and also tests the resource generator's argument checks and the
 * PE certificate table. A PE case is skipped when ZU_PE_FIXTURES_MISSING names any missing tool.
 * The damage tests copy a fixture and then overwrite fields with putU16/putU32, cut it short, or
 * change random bytes. They read the result from a MemoryImageSource or from a file in
 * sandboxDir(). Each read must either succeed with values that lie inside the resource or fail
 * with an error other than None.
 */
#include "platform/file_version.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

#include "platform/elf_image.h"
#include "platform/pe_image.h"
#include "platform/text.h"
#include "platform/version_resource_builder.h"
#include "zu/testing/sandbox.h"

namespace zu::platform {
namespace {

namespace fs = std::filesystem;
using zu::testing::sandboxDir;

// Joins the fixture folder macro and a file name; whether the file exists is only found out by the
// read.
std::string peFixture(const std::string& name) {
    return std::string(ZU_PE_FIXTURE_DIR) + "/" + name;
}

// Skips the current test when the macro lists any missing tool. The do/while(0) makes the macro
// act as one statement after an if.
#define REQUIRE_PE_FIXTURES()                                                                  \
    do {                                                                                       \
        if (std::string(ZU_PE_FIXTURES_MISSING).size() > 0)                                    \
            GTEST_SKIP() << "PE fixtures not built; tools missing:" << ZU_PE_FIXTURES_MISSING; \
    } while (0)

// Runs a program with its arguments (no shell) and returns its exit status, or -1.
int run(std::vector<std::string> arguments) {
    // argv points into `arguments`, which is taken by value, so the pointers stay valid until the
    // child has been spawned.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0], so tools such as strip need no full path. A failed
    // spawn returns -1.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A child killed by a signal is not WIFEXITED and also yields -1, so callers can't tell it
    // apart from a failed spawn.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened yields an empty vector rather than an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = sandboxDir() + "/" + name;
    // trunc overwrites any earlier file of the same name; the truncation test relies on this when
    // it reuses cut.exe.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Writes little-endian, the byte order these tests assume for every fixture: putU16(bytes, 0,
// 0x1234) stores 34 12. There is no bounds check, so `at + 1` must lie inside the vector.
void putU16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Writes the low half and then the high half: 0x00010103 written at 4 becomes bytes 03 01 01 00.
void putU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    putU16(bytes, at, static_cast<std::uint16_t>(value));
    putU16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t getU32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // The top byte is widened to uint32_t before its shift by 24, so bit 31 lands in an unsigned
    // value.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Reading damaged bytes must fail or succeed, nothing else; a success must hand out values
// that lie inside the resource.
void readDamaged(const std::vector<std::uint8_t>& bytes) {
    // The source only views `bytes`, which must outlive the read.
    MemoryImageSource source(bytes.data(), bytes.size());
    FileVersionRead read = readFileVersion(source);
    if (!read.resource) {
        EXPECT_NE(read.error, FileVersionError::None);
        return;
    }
    EXPECT_EQ(read.error, FileVersionError::None);
    const VersionResource& resource = *read.resource;
    // Queries the root, the translation table and one string. For each hit, its offset plus its
    // byte size must stay within the resource's own bytes.
    for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\080404b0\\ProductName"}) {
        if (auto value = resource.query(std::string_view(path))) {
            // A text value's length counts UTF-16 units, so length 5 covers 10 bytes; a binary
            // value's length counts bytes.
            const std::size_t size = value->text ? std::size_t{value->length} * 2 : value->length;
            ASSERT_LE(value->offset + size, resource.bytes().size());
        }
    }
    // The results are ignored; these calls only have to return on damaged data.
    resource.translatedString(u"ProductName");
    resource.fixedFileInfo();
}

// One field of a fixture overwritten, and the error the read must then report (None: the
// read still succeeds).
struct Patch {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    int width;  // 2 or 4 bytes
    FileVersionError error;
};

void expectReadAfterPatch(const std::vector<std::uint8_t>& good, const Patch& patch) {
    // Each patch works on a fresh copy of the good bytes, so the cases never stack.
    auto bytes = good;
    // Any width other than 2 writes four bytes.
    if (patch.width == 2) {
        putU16(bytes, patch.at, static_cast<std::uint16_t>(patch.value));
    } else {
        putU32(bytes, patch.at, patch.value);
    }
    MemoryImageSource source(bytes.data(), bytes.size());
    FileVersionRead read = readFileVersion(source);
    EXPECT_EQ(read.error, patch.error) << patch.what;
    // A resource is expected exactly when the expected error is None.
    EXPECT_EQ(read.resource.has_value(), patch.error == FileVersionError::None) << patch.what;
}

// The expected contents of one fixture. `pe` picks which parser checks the bitness and whether the
// missing-tools skip applies.
struct VersionedFixture {
    const char* name;
    std::string path;
    bool pe;
    bool is64;
    const char* productName;
    const char* fileVersion;
    std::uint32_t fileVersionMs, fileVersionLs;
    std::uint32_t fileType;
    // Pairs of language and code page, in the order the resource stores them.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    // Its case differs between fixtures, which the lower-case query in the test exercises.
    const char* block;  // the block the first translation names
};

std::vector<VersionedFixture> versionedFixtures() {
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> peTranslations = {{0x0804, 1200},
                                                                                 {0x0409, 1200}};
    // The signed PE fixtures expect the same values as the unsigned ones: the certificate table
    // added to the file must not change what is read.
    return {
        {"PE32", peFixture("app32.exe"), true, false, "雾港传说", "1.2.3.4", 0x00010002, 0x00030004, 1,
         peTranslations, "080404B0"},
        {"PE32+", peFixture("app64.exe"), true, true, "雾港传说", "1.2.3.4", 0x00010002, 0x00030004, 1,
         peTranslations, "080404B0"},
        {"signed PE32", peFixture("app32-signed.exe"), true, false, "雾港传说", "1.2.3.4", 0x00010002,
         0x00030004, 1, peTranslations, "080404B0"},
        {"signed PE32+", peFixture("app64-signed.exe"), true, true, "雾港传说", "1.2.3.4", 0x00010002,
         0x00030004, 1, peTranslations, "080404B0"},
        {"ELF program",
         ZU_ELF_FIXTURE_APP,
         false,
         true,
         "雾港传说启动器",
         "2.5.0.17",
         0x00020005,
         0x00000011,
         1,
         {{0x0804, 1200}},
         "080404b0"},
        {"ELF library",
         ZU_ELF_FIXTURE_LIB,
         false,
         true,
         "雾港传说安装程序",
         "3.1",
         0x00030001,
         0,
         2,
         {{0x0409, 1200}},
         "040904b0"},
    };
}

TEST(FileVersion, ReadsVersionStringsFromEveryKindOfExecutable) {
    for (const VersionedFixture& fixture : versionedFixtures()) {
        SCOPED_TRACE(fixture.name);
        // PE fixtures are skipped one at a time, so the ELF fixtures still run when the tools are
        // missing.
        if (fixture.pe && std::string(ZU_PE_FIXTURES_MISSING).size() > 0)
            continue;
        FileVersionRead read = readFileVersion(fixture.path);
        ASSERT_TRUE(read.resource) << "error " << static_cast<std::uint32_t>(read.error);
        const VersionResource& resource = *read.resource;

        EXPECT_EQ(resource.translatedString(u"ProductName"), utf8ToUtf16(fixture.productName));
        EXPECT_EQ(resource.translatedString(u"FileVersion"), utf8ToUtf16(fixture.fileVersion));
        // The system's query spells the block in lower case, whatever the file stores.
        auto block = asciiLower(std::string(fixture.block));
        EXPECT_EQ(resource.stringValue(utf8ToUtf16(block), u"productname"), utf8ToUtf16(fixture.productName));

        auto fixed = resource.fixedFileInfo();
        ASSERT_TRUE(fixed);
        EXPECT_EQ(fixed->fileVersionMs, fixture.fileVersionMs);
        EXPECT_EQ(fixed->fileVersionLs, fixture.fileVersionLs);
        EXPECT_EQ(fixed->fileType, fixture.fileType);

        std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
        for (const Translation& pair : resource.translations())
            pairs.emplace_back(pair.language, pair.codePage);
        EXPECT_EQ(pairs, fixture.translations);

        // Opens the file again to compare the bitness reported by the matching parser with the
        // expected one.
        auto source = FileImageSource::open(fixture.path);
        ASSERT_TRUE(source);
        if (fixture.pe) {
            auto image = PeImage::open(*source);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->is64Bit(), fixture.is64);
        } else {
            auto image = ElfImage::open(*source);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->is64Bit(), fixture.is64);
        }
    }
}

TEST(FileVersion, ReadsEveryStringTheResourceCompilerWrote) {
    REQUIRE_PE_FIXTURES();
    FileVersionRead read = readFileVersion(peFixture("app64.exe"));
    ASSERT_TRUE(read.resource);
    const VersionResource& resource = *read.resource;
    struct Case {
        const char16_t* block;
        const char16_t* key;
        // nullopt means the key must be absent from that block.
        std::optional<std::string> value;
    } cases[] = {
        {u"080404b0", u"CompanyName", "沃斯特拉网络科技有限公司"},
        {u"080404b0", u"LegalCopyright", "Copyright (C) 2026 Morvel Network"},
        {u"080404b0", u"PackageName", "com.vostra.lumo.pc"},
        {u"080404b0", u"Comments", ""},
        {u"080404b0", u"OnlyInEnglish", std::nullopt},
        {u"040904B0", u"ProductName", "Mistharbor Tales"},
        {u"040904b0", u"onlyinenglish", "english"},
    };
    // Block and key lookups ignore case: "040904B0" and "onlyinenglish" still match. A key stored
    // only in one block is not found through another block.
    for (const Case& c : cases) {
        auto value = resource.stringValue(c.block, c.key);
        EXPECT_EQ(value.has_value(), c.value.has_value()) << utf16ToUtf8(c.key);
        if (value && c.value) {
            EXPECT_EQ(utf16ToUtf8(*value), *c.value);
        }
    }
    // An empty text keeps a non-zero stored length: its terminating NUL.
    auto empty = resource.query(u"\\StringFileInfo\\080404b0\\Comments");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length, 1u);
}

TEST(FileVersion, EmbeddedResourceCarriesTheStringsTheBuildWasGiven) {
    FileVersionRead read = readFileVersion(std::string(ZU_ELF_FIXTURE_APP));
    ASSERT_TRUE(read.resource);
    const VersionResource& resource = *read.resource;
    EXPECT_EQ(resource.stringValue(u"080404b0", u"CompanyName"), utf8ToUtf16("沃斯特拉网络"));
    EXPECT_EQ(resource.stringValue(u"080404b0", u"LegalCopyright"), u"Morvel Network");
    EXPECT_EQ(resource.stringValue(u"080404b0", u"PackageName"), u"com.vostra.lumo.pc");
    EXPECT_EQ(resource.stringValue(u"080404b0", u"OriginalFilename"), u"VersionFixture.exe");
    EXPECT_EQ(resource.stringValue(u"080404b0", u"ProductVersion"), std::nullopt);
    auto fixed = resource.fixedFileInfo();
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->productVersionMs, 0x00020005u);  // follows the file version when not given
}

// Shipped programs may be stripped: the section is no debug data and must survive.
TEST(FileVersion, EmbeddedResourceSurvivesStrip) {
    // The copy lands in the sandbox, so stripping never touches the fixture.
    const std::string copy = sandboxDir() + "/stripped.exe";
    fs::copy_file(ZU_ELF_FIXTURE_APP, copy);
    // If strip is not on PATH, run returns -1 and the test fails here.
    ASSERT_EQ(run({"strip", "--strip-all", copy}), 0);
    FileVersionRead read = readFileVersion(copy);
    ASSERT_TRUE(read.resource);
    EXPECT_EQ(read.resource->translatedString(u"ProductName"), utf8ToUtf16("雾港传说启动器"));
}

// A misconfigured build must stop with a message instead of embedding a wrong version.
TEST(FileVersion, GeneratorRefusesBadArguments) {
    const std::string out = sandboxDir() + "/resource.cpp";
    const std::string gen = ZU_VERSION_RESOURCE_GEN;
    // One valid call must exit 0 and write the output file, so that exit 2 below comes from the
    // argument checks and not from a generator that always fails.
    EXPECT_EQ(run({gen, "--output", out, "--file-version", "1.2.3.4", "--string", "ProductName", "雾港"}), 0);
    EXPECT_TRUE(fs::exists(out));
    // Each argument list has one fault: a version part that is not a number or is above 65535, a
    // language too large for 16 bits, an unknown file type, --string without a value, an unknown
    // option, no --output at all, or an output folder that doesn't exist.
    const std::vector<std::vector<std::string>> bad = {
        {gen, "--output", out, "--file-version", "1.0-beta"},
        {gen, "--output", out, "--product-version", "70000"},
        {gen, "--output", out, "--language", "0x10000"},
        {gen, "--output", out, "--file-type", "driver"},
        {gen, "--output", out, "--string", "OnlyAKey"},
        {gen, "--output", out, "--unknown"},
        {gen, "--file-version", "1.2"},
        {gen, "--output", sandboxDir() + "/no/such/folder/resource.cpp"},
    };
    for (const auto& arguments : bad)
        EXPECT_EQ(run(arguments), 2) << arguments.back();
}

// The certificate table is where osslsigncode put it: the linker's own listing says so, the
// table ends the file, and it starts with a WIN_CERTIFICATE header of its own length.
TEST(FileVersion, CertificateTableMatchesTheSignedFile) {
    REQUIRE_PE_FIXTURES();
    for (const char* name : {"app32-signed", "app64-signed"}) {
        SCOPED_TRACE(name);
        // The listing beside each signed fixture gives entry 4's offset and size in hex, and the
        // regex takes both from that line.
        std::ifstream listing(peFixture(std::string(name) + ".directories.txt"));
        const std::string text{std::istreambuf_iterator<char>(listing), std::istreambuf_iterator<char>()};
        std::smatch match;
        ASSERT_TRUE(std::regex_search(
            text, match, std::regex("Entry 4 ([0-9a-fA-F]+) ([0-9a-fA-F]+) Security Directory")));
        const auto listedOffset = static_cast<std::uint32_t>(std::stoull(match[1].str(), nullptr, 16));
        const auto listedSize = static_cast<std::uint32_t>(std::stoull(match[2].str(), nullptr, 16));
        ASSERT_NE(listedSize, 0u);

        const std::string path = peFixture(std::string(name) + ".exe");
        auto source = FileImageSource::open(path);
        ASSERT_TRUE(source);
        auto image = PeImage::open(*source);
        ASSERT_TRUE(image);
        const DataDirectory table = image->certificateTable();
        EXPECT_EQ(table.address, listedOffset);
        EXPECT_EQ(table.size, listedSize);
        // The table must end exactly where the file ends.
        EXPECT_EQ(std::uint64_t{table.address} + table.size, fs::file_size(path));
        // The entry lies 152 (PE32) or 168 (PE32+) bytes after the PE signature.
        const auto bytes = readAll(path);
        // The offset is the 4-byte signature, plus the 20-byte file header, plus 96 (PE32) or 112
        // (PE32+) bytes up to the directories, plus 4 entries of 8 bytes: 4 + 20 + 96 + 32 = 152,
        // and 4 + 20 + 112 + 32 = 168.
        const std::size_t entry = image->headerOffset() + (image->is64Bit() ? 168 : 152);
        EXPECT_EQ(getU32(bytes, entry), listedOffset);
        EXPECT_EQ(getU32(bytes, table.address), table.size);       // dwLength
        EXPECT_EQ(getU32(bytes, table.address + 4), 0x00020200u);  // revision 2.0, PKCS#7
    }
    auto unsignedSource = FileImageSource::open(peFixture("app64.exe"));
    ASSERT_TRUE(unsignedSource);
    auto unsignedImage = PeImage::open(*unsignedSource);
    ASSERT_TRUE(unsignedImage);
    // An unsigned fixture has an empty certificate entry.
    EXPECT_EQ(unsignedImage->certificateTable().size, 0u);
}

TEST(FileVersion, ReportsWhyNothingCouldBeRead) {
    // A folder and a FIFO named like programs, plus a text file and an empty file, give the paths
    // whose errors are checked below.
    fs::create_directories(sandboxDir() + "/folder.exe");
    const std::string textFile = writeFile("notes.exe", {'h', 'e', 'l', 'l', 'o'});
    const std::string emptyFile = writeFile("empty.exe", {});
    const std::string fifo = sandboxDir() + "/pipe.exe";  // opening it for reading must not wait
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A path through a regular file fails with ENOTDIR, giving PathNotFound. A folder gives EISDIR
    // and a FIFO gives EACCES, both AccessDenied. The text file and the empty file open but match
    // neither header. /proc/self/exe is this test program.
    struct Case {
        std::string path;
        FileVersionError error;
        bool needsPe;
    } cases[] = {
        {"", FileVersionError::FileNotFound, false},
        {sandboxDir() + "/missing.exe", FileVersionError::FileNotFound, false},
        {textFile + "/inside.exe", FileVersionError::PathNotFound, false},
        {sandboxDir() + "/folder.exe", FileVersionError::AccessDenied, false},
        {fifo, FileVersionError::AccessDenied, false},
        {textFile, FileVersionError::BadExeFormat, false},
        {emptyFile, FileVersionError::BadExeFormat, false},
        {"/proc/self/exe", FileVersionError::ResourceTypeNotFound, false},  // ELF without the section
        {peFixture("plain64.exe"), FileVersionError::ResourceTypeNotFound, true},
    };
    for (const Case& c : cases) {
        if (c.needsPe && std::string(ZU_PE_FIXTURES_MISSING).size() > 0)
            continue;
        FileVersionRead read = readFileVersion(c.path);
        EXPECT_FALSE(read.resource) << c.path;
        EXPECT_EQ(read.error, c.error) << c.path;
    }
}

TEST(FileVersion, ChineseFileNamesWork) {
    REQUIRE_PE_FIXTURES();
    // The fixture is copied under a non-ASCII name, so the UTF-8 path goes straight to open().
    const std::string path = writeFile("雾港传说启动器.exe", readAll(peFixture("app32.exe")));
    FileVersionRead read = readFileVersion(path);
    ASSERT_TRUE(read.resource);
    EXPECT_EQ(read.resource->translatedString(u"ProductName"), utf8ToUtf16("雾港传说"));
}

TEST(FileVersion, TestSeamReplacesTheFileReader) {
    auto bytes = VersionResourceBuilder()
                     .addString("080404b0", "ProductName", "假的")
                     .addTranslation(0x804, 1200)
                     .build();
    ASSERT_TRUE(bytes);
    // The lambda captures `bytes` by reference and is removed before the test returns. Only one
    // path succeeds; every other path reports FileNotFound.
    setFileVersionReaderForTesting([&](const std::string& path) {
        if (path != "/nowhere/Launcher.exe")
            return FileVersionRead{std::nullopt, FileVersionError::FileNotFound};
        return FileVersionRead{VersionResource::parse(*bytes), FileVersionError::None};
    });
    FileVersionRead faked = readFileVersion("/nowhere/Launcher.exe");
    ASSERT_TRUE(faked.resource);
    EXPECT_EQ(faked.resource->translatedString(u"ProductName"), utf8ToUtf16("假的"));
    // Passing nullptr clears the seam. Afterwards the same path goes to the real file system,
    // where it doesn't exist, and the real fixture reads again.
    setFileVersionReaderForTesting(nullptr);
    EXPECT_EQ(readFileVersion("/nowhere/Launcher.exe").error, FileVersionError::FileNotFound);
    EXPECT_TRUE(readFileVersion(std::string(ZU_ELF_FIXTURE_APP)).resource);
}

// Cuts every fixture at every length: each read fails cleanly or, once the version resource
// is wholly inside, reads the same product name.
TEST(FileVersion, TruncatedFilesFailCleanly) {
    for (const VersionedFixture& fixture : versionedFixtures()) {
        SCOPED_TRACE(fixture.name);
        if (fixture.pe && std::string(ZU_PE_FIXTURES_MISSING).size() > 0)
            continue;
        const auto whole = readAll(fixture.path);
        ASSERT_FALSE(whole.empty());
        // Large files are cut every 7 bytes to keep the run short; small files are cut at every
        // length.
        const std::size_t step = whole.size() > 20000 ? 7 : 1;  // ELF programs are larger
        for (std::size_t cut = 0; cut < whole.size(); cut += step) {
            // The source covers only the first `cut` bytes of the buffer, so a read past them
            // fails at the size check.
            MemoryImageSource source(whole.data(), cut);
            FileVersionRead read = readFileVersion(source);
            if (read.resource) {
                EXPECT_EQ(read.resource->translatedString(u"ProductName"), utf8ToUtf16(fixture.productName))
                    << cut;
            } else {
                EXPECT_NE(read.error, FileVersionError::None) << cut;
            }
        }
        // A few through real files, where reads hit the end of the file instead of a span.
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{0x3E}, std::size_t{0x100},
                                whole.size() / 2, whole.size() - 1}) {
            const std::string path =
                writeFile("cut.exe", {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)});
            FileVersionRead read = readFileVersion(path);
            if (!read.resource) {
                EXPECT_NE(read.error, FileVersionError::None) << cut;
            }
        }
    }
}

// Offsets that lead out of the file, into loops or into absurd sizes.
TEST(FileVersion, CorruptedPeHeadersFailCleanly) {
    REQUIRE_PE_FIXTURES();
    for (const char* name : {"app32.exe", "app64.exe"}) {
        SCOPED_TRACE(name);
        const auto good = readAll(peFixture(name));
        // The PE header's offset is stored at 0x3C. The optional header follows the 4-byte
        // signature and the 20-byte file header, at pe + 24. Its magic bytes 0B 02 (0x20B) mark
        // PE32+.
        const std::uint32_t pe = getU32(good, 0x3C);
        const bool is64 = good[pe + 24] == 0x0B && good[pe + 25] == 0x02;
        const std::size_t optionalHeader = pe + 24;
        // The data directories begin 96 bytes into a PE32 optional header and 112 bytes into a
        // PE32+ one. Each entry is 8 bytes: an address, then a size.
        const std::size_t directories = optionalHeader + (is64 ? 112 : 96);
        const std::size_t resourceEntry = directories + 8 * PeImage::kDirectoryResource;

        MemoryImageSource goodSource(good.data(), good.size());
        auto image = PeImage::open(goodSource);
        ASSERT_TRUE(image);
        // Turns the resource directory's address into a file offset, using the unpatched image.
        auto tree = image->fileOffsetOf(getU32(good, resourceEntry), getU32(good, resourceEntry + 4));
        ASSERT_TRUE(tree);
        const std::size_t root = static_cast<std::size_t>(*tree);
        // windres writes one type, one name and one language: root, name and language
        // directories follow one another, each with one entry.
        const std::size_t typeEntry = root + 16;
        // Entries follow a 16-byte directory header. A set high bit in an entry's second word
        // marks a subdirectory, and masking it off leaves the offset from the root.
        const std::size_t nameDirectory = root + (getU32(good, typeEntry + 4) & 0x7FFFFFFF);
        const std::size_t languageDirectory = root + (getU32(good, nameDirectory + 16 + 4) & 0x7FFFFFFF);
        // The language entry leads to a data entry rather than a directory, so its word is used
        // without a mask.
        const std::size_t dataEntry = root + getU32(good, languageDirectory + 16 + 4);

        // The expected error separates a missing resource (ResourceTypeNotFound) from a damaged
        // one (ResourceDataNotFound) and from broken headers (BadExeFormat). The patch setting the
        // directory count to 0xFFFFFFFF must still read successfully.
        const Patch cases[] = {
            {"PE offset past the end", 0x3C, 0xFFFFFFF0u, 4, FileVersionError::BadExeFormat},
            {"PE offset pointing at itself", 0x3C, 0x3C, 4, FileVersionError::BadExeFormat},
            {"section count 65535", pe + 6, 0xFFFF, 2, FileVersionError::BadExeFormat},
            {"optional header size 65535", pe + 20, 0xFFFF, 2, FileVersionError::BadExeFormat},
            {"optional header too small for the directories", pe + 20, 8, 2,
             FileVersionError::ResourceTypeNotFound},
            {"unknown optional magic", optionalHeader, 0x107, 2, FileVersionError::BadExeFormat},
            {"directory count 0xFFFFFFFF", directories - 4, 0xFFFFFFFFu, 4, FileVersionError::None},
            {"directory count 0", directories - 4, 0, 4, FileVersionError::ResourceTypeNotFound},
            {"resource RVA outside every section", resourceEntry, 0x7FFF0000u, 4,
             FileVersionError::ResourceDataNotFound},
            {"resource size 0xFFFFFFFF", resourceEntry + 4, 0xFFFFFFFFu, 4,
             FileVersionError::ResourceDataNotFound},
            {"65535 named root entries", root + 12, 0xFFFF, 2, FileVersionError::ResourceDataNotFound},
            {"65535 id root entries", root + 14, 0xFFFF, 2, FileVersionError::ResourceDataNotFound},
            {"type is not RT_VERSION", typeEntry, 3, 4, FileVersionError::ResourceTypeNotFound},
            {"type points back at the root", typeEntry + 4, 0x80000000u, 4,
             FileVersionError::ResourceDataNotFound},
            {"type points past the tree", typeEntry + 4, 0x8FFFFFF0u, 4,
             FileVersionError::ResourceDataNotFound},
            {"type leads straight to data", typeEntry + 4, 0x10, 4, FileVersionError::ResourceDataNotFound},
            {"no names", nameDirectory + 14, 0, 2, FileVersionError::ResourceTypeNotFound},
            {"language points back at its directory", languageDirectory + 16 + 4,
             0x80000000u | static_cast<std::uint32_t>(languageDirectory - root), 4,
             FileVersionError::ResourceDataNotFound},
            {"data entry past the tree", languageDirectory + 16 + 4, 0x7FFFFFF0u, 4,
             FileVersionError::ResourceDataNotFound},
            {"data RVA outside every section", dataEntry, 0x7FFF0000u, 4,
             FileVersionError::ResourceDataNotFound},
            {"data size 0xFFFFFFFF", dataEntry + 4, 0xFFFFFFFFu, 4, FileVersionError::ResourceDataNotFound},
            {"data size 3", dataEntry + 4, 3, 4, FileVersionError::ResourceDataNotFound},
        };
        for (const Patch& patch : cases)
            expectReadAfterPatch(good, patch);
    }
}

TEST(FileVersion, CorruptedElfSectionTablesFailCleanly) {
    const auto good = readAll(ZU_ELF_FIXTURE_LIB);
    ASSERT_GT(good.size(), 64u);
    // In an ELF64 header the section table offset is the 8-byte field at 0x28, read here as two
    // little-endian halves.
    const std::uint64_t table = getU32(good, 0x28) | (std::uint64_t{getU32(good, 0x2C)} << 32);
    const std::uint16_t namesIndex = static_cast<std::uint16_t>(good[0x3E] | (good[0x3F] << 8));
    // Each ELF64 section header is 64 bytes; with the table at 0x1000 and index 30, the name
    // table's header sits at 0x1000 + 1920 = 0x1780. Within that header, +24 is the file offset
    // and +32 the size, the fields patched below.
    const std::size_t namesHeader = static_cast<std::size_t>(table + 64ull * namesIndex);
    // "class 3" writes 03 01 01 00 over bytes 4 to 7, so only the class byte leaves the fixture's
    // values, assuming the fixture holds 01 01 00 in the next three bytes.
    const Patch cases[] = {
        {"section table past the end", 0x28, 0xFFFFFF00u, 4, FileVersionError::BadExeFormat},
        {"no section table", 0x28, 0, 4, FileVersionError::ResourceTypeNotFound},
        {"entry size too small", 0x3A, 8, 2, FileVersionError::BadExeFormat},
        {"section count 65535", 0x3C, 0xFFFF, 2, FileVersionError::BadExeFormat},
        {"name table index out of range", 0x3E, 0xFFF0, 2, FileVersionError::BadExeFormat},
        {"name table past the end", namesHeader + 24, 0xFFFFFF00u, 4, FileVersionError::BadExeFormat},
        {"name table size huge", namesHeader + 32, 0xFFFFFF00u, 4, FileVersionError::BadExeFormat},
        {"name table emptied", namesHeader + 32, 0, 4, FileVersionError::ResourceTypeNotFound},
        {"class 3", 4, 0x00010103u, 4, FileVersionError::BadExeFormat},
    };
    for (const Patch& patch : cases)
        expectReadAfterPatch(good, patch);
}

// Random damage, mostly to the regions a reader walks.
TEST(FileVersion, RandomDamageFailsCleanly) {
    std::vector<std::string> paths = {ZU_ELF_FIXTURE_LIB};
    if (std::string(ZU_PE_FIXTURES_MISSING).empty()) {
        paths.push_back(peFixture("app32.exe"));
        paths.push_back(peFixture("app64-signed.exe"));
    }
    // A fixed seed makes every run change the same bytes, so a failure can be repeated.
    std::mt19937 random(1214);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const auto good = readAll(path);
        for (int round = 0; round < 4000; ++round) {
            auto bytes = good;
            // Each round changes one to six bytes.
            const int changes = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < changes; ++i) {
                // Headers sit in the first KiB; an ELF section table in the last 2 KiB.
                const std::size_t head = std::min<std::size_t>(1024, bytes.size());
                const std::size_t tail = std::min<std::size_t>(2048, bytes.size());
                std::size_t at = random() % bytes.size();
                // Rounds cycle three ways: round % 3 == 0 aims at the first KiB, 1 aims at the
                // last 2 KiB, and 2 keeps the position drawn across the whole file.
                if (round % 3 == 0)
                    at = random() % head;
                if (round % 3 == 1)
                    at = bytes.size() - 1 - random() % tail;
                bytes[at] = static_cast<std::uint8_t>(random());
            }
            readDamaged(bytes);
        }
    }
}

}  // namespace
}  // namespace zu::platform
