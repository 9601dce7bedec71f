/*
 * Checks Md5Checker's digests against known MD5 vectors, its comparison that ignores case but not
 * length, and that it gives no digest for a partly read file or for anything that is not a regular
 * file. writeSample puts each test file into the sandbox folder. One test injects a ReadBlock that
 * fails on its second call.
 */
#include "launcher/foundation/md5_checker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <clocale>
#include <filesystem>
#include <fstream>

#include "launcher/foundation/file_util.h"
#include "zu/testing/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Parent folders are made first, so names with subfolders work; the temporary stream is closed at
// the end of its statement, so the bytes are on disk before the path is returned.
std::wstring writeSample(const std::string& name, const std::string& bytes) {
    const fs::path path = fs::path(zu::testing::sandboxDir()) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return zu::utf8ToWide(path.string());
}

TEST(Md5Checker, DigestsMatchTheReferenceVectors) {
    struct Case {
        std::string input;
        std::string md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Many 10240-byte blocks and a partial last one.
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    // All cases share one checker and overwrite the same vector.bin, so each digest reflects only
    // the current input.
    const zu::Md5Checker checker;
    for (const Case& c : cases) {
        const std::wstring path = writeSample("vector.bin", c.input);
        std::string md5;
        // The 1,000,000-byte case takes 97 full reads of 10240 bytes and one of 6720 bytes, then
        // the read of 0 that ends the loop.
        ASSERT_TRUE(checker.fileMd5(path, md5)) << c.input.size();
        EXPECT_EQ(md5, c.md5) << c.input.substr(0, 20);
    }
}

TEST(Md5Checker, ComparisonIgnoresCaseButNotLength) {
    const zu::Md5Checker checker;
    const std::wstring path = writeSample("abc.txt", "abc");
    struct Case {
        std::string expected;
        bool matches;
    } cases[] = {
        {"900150983cd24fb0d6963f7d28e17f72", true},   {"900150983CD24FB0D6963F7D28E17F72", true},
        {"900150983cd24fb0d6963f7d28e17f7", false},    // 31 characters
        {"900150983cd24fb0d6963f7d28e17f722", false},  // 33 characters
        {"900150983cd24fb0d6963f7d28e17f73", false},  {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checker.checkByMd5(path, c.expected), c.matches) << c.expected;
    // A missing file fails at open, so even a correct digest cannot match.
    EXPECT_FALSE(checker.checkByMd5(path + L".missing", "900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Md5Checker, ReadErrorPartWayFailsInsteadOfHashingAPrefix) {
    // Three full blocks, so the failure on read 2 comes after one block has already been hashed.
    const std::string content(10240 * 3, 'x');
    const std::wstring path = writeSample("broken.bin", content);
    int reads = 0;
    const zu::Md5Checker failing([&reads](int fd, char* buffer, std::size_t size) -> long {
        // Read 1 succeeds and read 2 fails with EIO; the checker must stop at the first negative
        // result.
        if (++reads == 2) {
            errno = EIO;
            return -1;
        }
        return static_cast<long>(::read(fd, buffer, size));
    });
    std::string md5 = "untouched";
    EXPECT_FALSE(failing.fileMd5(path, md5));
    EXPECT_EQ(md5, "untouched");
    // Exactly two reads shows that the loop stopped at the failure instead of retrying or reading
    // on.
    EXPECT_EQ(reads, 2);
    // The digest of the one block that was read must not pass for the file either.
    const std::wstring prefix = writeSample("prefix.bin", content.substr(0, 10240));
    std::string prefixMd5;
    ASSERT_TRUE(zu::Md5Checker().fileMd5(prefix, prefixMd5));
    // Reset, so this run also hashes the first block and then fails on its second read.
    reads = 0;
    // Only the prefix's digest could come out of this run, and that digest equals prefixMd5; false
    // shows that the read error decides the result.
    EXPECT_FALSE(failing.checkByMd5(path, prefixMd5));
}

// Only a regular file has a digest; a FIFO (swapped in for a file) fails at once, never blocks
// in its open waiting for a writer.
TEST(Md5Checker, OnlyARegularFileHasADigest) {
    const fs::path folder = fs::path(zu::testing::sandboxDir()) / "folder";
    fs::create_directories(folder);
    const fs::path fifo = fs::path(zu::testing::sandboxDir()) / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/null is a character device: it opens without waiting but is not a regular file.
    for (const fs::path& path : {folder, fifo, fs::path("/dev/null")}) {
        std::string md5;
        EXPECT_FALSE(zu::Md5Checker().fileMd5(zu::utf8ToWide(path.string()), md5)) << path;
        EXPECT_TRUE(md5.empty()) << path;
    }
}

TEST(Md5Checker, ChinesePathUnderTheCLocale) {
    // The C locale cannot represent these characters, so the check passes only if the conversion
    // of the wide path to a file-system path does not depend on the locale.
    std::setlocale(LC_ALL, "C");
    const std::wstring path = writeSample("雾港传说/客户端/数据.bin", "abc");
    EXPECT_TRUE(zu::Md5Checker().checkByMd5(path, "900150983cd24fb0d6963f7d28e17f72"));
}

}  // namespace
