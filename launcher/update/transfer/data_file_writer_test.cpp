/*
 * Exercises DataFileWriter on real files. It covers folder creation and appending, and refusals
 * for a name that is not open, a file standing where a folder belongs, a device and a full tmpfs.
 * It also checks the errors from a file size limit and from a planted error, and the rules
 * truncation keeps.
 */
#include "launcher/update/transfer/data_file_writer.h"

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/testing/download_test_support.h"
#include "launcher/update/testing/update_test_support.h"

namespace zu {
namespace {

namespace fs = std::filesystem;

std::vector<char> bytes(const std::string& text) {
    return std::vector<char>(text.begin(), text.end());
}

TEST(DataFileWriterTest, CreatesMissingFoldersAndAppends) {
    // Missing folders two deep, a doubled separator and Chinese names under the C locale.
    const fs::path folder = testing::sandboxFolder("data");
    // The same location in two spellings: a wide path for the writer (with the doubled separator),
    // and an fs::path for reading it back.
    const std::wstring path = utf8ToWide(folder.string()) + L"/新/sub//文件.bin";
    const fs::path file = folder / "新" / "sub" / "文件.bin";

    DataFileWriter writer;
    ASSERT_TRUE(writer.open(path));
    EXPECT_TRUE(writer.isOpen());
    EXPECT_TRUE(writer.write(bytes("abc")));
    // Reading right after the write shows that no bytes wait in a buffer.
    EXPECT_EQ(testing::readFile(file), "abc");  // flushed at once
    writer.close();
    EXPECT_FALSE(writer.isOpen());

    ASSERT_TRUE(writer.open(path));  // an existing file is appended to
    EXPECT_TRUE(writer.write(bytes("def")));
    EXPECT_EQ(testing::readFile(file), "abcdef");
}

TEST(DataFileWriterTest, RefusesWritesItCannotMake) {
    DataFileWriter writer;
    EXPECT_FALSE(writer.write(bytes("x")));  // not open

    const fs::path blocker = testing::sandboxFolder("data") / "plain-file";
    testing::writeFile(blocker, "x");
    // The parent "folder" is a regular file, so creating the folders and opening both fail.
    EXPECT_FALSE(writer.open(utf8ToWide((blocker / "data.bin").string())));  // a file where a folder belongs
    EXPECT_FALSE(writer.isOpen());

    // /dev/full is a character device, so the regular-file open refuses it with ENXIO instead of
    // writing to it.
    EXPECT_FALSE(writer.open(L"/dev/full"));  // a device is not a data file
    EXPECT_EQ(writer.lastWriteError(), ENXIO);

    const fs::path disk = testing::sandboxFolder("data") / "disk";
    // The writer works through the path every thread can reach on a 1 MB tmpfs. A non-empty result
    // means mounting was refused, and the test is skipped.
    const std::string failure = testing::withSmallDisk(disk, "1m", [&](const fs::path& reachable) {
        ASSERT_TRUE(testing::fillDisk(reachable));
        ASSERT_TRUE(writer.open(utf8ToWide((reachable / "data.bin").string())));
        // 70000 bytes on a disk already filled cannot fit, so the write fails with ENOSPC.
        EXPECT_FALSE(writer.write(std::vector<char>(70000, 'x')));
        EXPECT_EQ(writer.lastWriteError(), ENOSPC);
        // An empty write after the ENOSPC failure resets the error to 0, since it is refused
        // before touching the file.
        EXPECT_FALSE(writer.write({}));
        EXPECT_EQ(writer.lastWriteError(), 0);
        writer.close();
    });
    if (!failure.empty())
        GTEST_SKIP() << "mounting is not permitted here: " << failure;
}

TEST(DataFileWriterTest, WriteErrorNamesTheCause) {
    const fs::path path = testing::sandboxFolder("data") / "limited.bin";
    DataFileWriter writer;
    ASSERT_TRUE(writer.open(utf8ToWide(path.string())));
    {
        // The limit lasts only for this block. With SIGXFSZ ignored, the 10000-byte write fails
        // with EFBIG, and the one-byte write after the block succeeds again.
        testing::FileSizeLimit limit(4096);
        EXPECT_FALSE(writer.write(std::vector<char>(10000, 'x')));
        EXPECT_EQ(writer.lastWriteError(), EFBIG);
    }
    EXPECT_TRUE(writer.write(bytes("y")));
    EXPECT_EQ(writer.lastWriteError(), 0);

    // The planted error fails the write without touching the file. Setting it back to 0 restores
    // real writes.
    setDataFileWriteErrorForTesting(EDQUOT);
    EXPECT_FALSE(writer.write(bytes("z")));
    EXPECT_EQ(writer.lastWriteError(), EDQUOT);
    setDataFileWriteErrorForTesting(0);
    EXPECT_TRUE(writer.write(bytes("z")));
}

TEST(DataFileWriterTest, TruncateCutsToTheGivenLengthAndAppendsAfterIt) {
    const fs::path path = testing::sandboxFolder("data") / "data.bin";
    testing::writeFile(path, "0123456789");
    DataFileWriter writer;
    ASSERT_TRUE(writer.open(utf8ToWide(path.string())));
    // Cutting "0123456789" to 4 leaves "0123", and the append then lands right after it.
    EXPECT_TRUE(writer.truncate(4));
    EXPECT_TRUE(writer.write(bytes("xy")));
    EXPECT_EQ(testing::readFile(path), "0123xy");
    // A length equal to the file's own succeeds and changes nothing. Longer or negative lengths
    // fail, and the content stays "0123xy".
    EXPECT_TRUE(writer.truncate(6));    // already that long
    EXPECT_FALSE(writer.truncate(10));  // cannot grow
    EXPECT_FALSE(writer.truncate(-1));
    EXPECT_EQ(testing::readFile(path), "0123xy");
}

}  // namespace
}  // namespace zu
