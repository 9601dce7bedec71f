/*
 * Exercises takeStagedRecords and removeEmptyStagingFile on a file in the test sandbox: which
 * lines are kept and in what order, that the file is emptied or created, and that links,
 * directories, FIFOs and files of other users are left alone.
 */
#include "analytics/staging_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "zu/testing/files.h"
#include "zu/testing/sandbox.h"

namespace zu::analytics {
namespace {

using zu::testing::readFile;
using zu::testing::writeFile;

namespace fs = std::filesystem;

std::string stagingPath() {
    return zu::testing::sandboxDir() + "/zu_staging_file";
}

std::string line(int i) {
    // One valid JSON object per number, so tests can name expected lines by index.
    return R"({"_track_id":)" + std::to_string(i) + R"(,"event":"501476"})";
}

TEST(StagingFile, KeepsTheNewestLinesThatFitAndEmptiesTheFile) {
    std::string content;
    for (int i = 1; i <= 250; ++i)
        content += line(i) + "\n";
    writeFile(stagingPath(), content);
    const auto records = takeStagedRecords(stagingPath(), 200);
    ASSERT_EQ(records.size(), 200u);
    EXPECT_EQ(records.front(), line(51));
    EXPECT_EQ(records.back(), line(250));
    EXPECT_EQ(fs::file_size(stagingPath()), 0u);
}

TEST(StagingFile, OnlyWholeJsonObjectLinesCount) {
    writeFile(stagingPath(),
              line(1) +
                  "\n"
                  "\n"
                  R"("event":"no opening brace"})"
                  "\n"
                  R"({"event":"no closing brace")"
                  "\n"
                  R"( {"event":"leading space"})"
                  "\n"
                  R"({"event":"broken" "json"})"
                  "\n"
                  R"({"event":"ctl)"
                  "\x01"
                  R"("})"
                  "\n"
                  "{}\n" +
                  line(2));  // last line without a line feed
    // Only lines whose first byte is '{', last byte is '}' and that parse as JSON are kept: the
    // empty line, the leading space, the two juxtaposed strings and the raw control byte inside a
    // string all fail, while "{}" and the final line without a line feed pass.
    EXPECT_EQ(takeStagedRecords(stagingPath(), 200), (std::vector<std::string>{line(1), "{}", line(2)}));
}

TEST(StagingFile, FullQueueReadsNothingButStillEmpties) {
    writeFile(stagingPath(), line(1) + "\n");
    // Zero places in the queue: nothing is returned, yet the file is still truncated.
    EXPECT_TRUE(takeStagedRecords(stagingPath(), 0).empty());
    EXPECT_EQ(fs::file_size(stagingPath()), 0u);
}

TEST(StagingFile, MissingFileIsCreatedEmpty) {
    EXPECT_TRUE(takeStagedRecords(stagingPath(), 200).empty());
    EXPECT_TRUE(fs::is_regular_file(stagingPath()));
    EXPECT_EQ(fs::file_size(stagingPath()), 0u);
    // A missing parent folder cannot be created, so the open fails and nothing is returned.
    EXPECT_TRUE(
        takeStagedRecords(zu::testing::sandboxDir() + "/no/such/folder/zu_staging_file", 200).empty());
}

TEST(StagingFile, SymbolicLinkIsNeitherFollowedNorEmptied) {
    const std::string target = zu::testing::sandboxDir() + "/precious.txt";
    writeFile(target, line(1) + "\n");
    fs::create_symlink(target, stagingPath());
    EXPECT_TRUE(takeStagedRecords(stagingPath(), 200).empty());
    // The link's target keeps its content: it is neither read nor truncated.
    EXPECT_EQ(readFile(target), line(1) + "\n");
    // A dangling link does not create its target either.
    const std::string missing = zu::testing::sandboxDir() + "/not-there";
    fs::remove(stagingPath());
    fs::create_symlink(missing, stagingPath());
    EXPECT_TRUE(takeStagedRecords(stagingPath(), 200).empty());
    EXPECT_FALSE(fs::exists(missing));
}

TEST(StagingFile, OtherKindsOfFileAreRefused) {
    fs::create_directory(stagingPath());
    EXPECT_TRUE(takeStagedRecords(stagingPath(), 200).empty());
    fs::remove(stagingPath());
    ASSERT_EQ(mkfifo(stagingPath().c_str(), 0600), 0);
    EXPECT_TRUE(takeStagedRecords(stagingPath(), 200).empty());  // and does not hang
}

TEST(StagingFile, FileOfAnotherUserIsRefused) {
    writeFile(stagingPath(), line(1) + "\n");
    // Handing the file to another user id needs privilege; without it the test is skipped rather
    // than failed.
    if (chown(stagingPath().c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "changing the owner needs root";
    }
    EXPECT_TRUE(takeStagedRecords(stagingPath(), 200).empty());
    EXPECT_EQ(readFile(stagingPath()), line(1) + "\n");
}

// Only an empty file of ours goes; what may hold records or is not a plain file stays.
TEST(StagingFile, OnlyAnEmptyFileIsRemoved) {
    const std::string target = zu::testing::sandboxDir() + "/empty-target";
    writeFile(target, "");
    const struct {
        const char* what;
        std::function<void()> make;
        bool removed;
    } cases[] = {
        {"missing", [] {}, true},
        {"empty", [] { writeFile(stagingPath(), ""); }, true},
        {"records", [] { writeFile(stagingPath(), line(1) + "\n"); }, false},
        {"link to an empty file", [&] { fs::create_symlink(target, stagingPath()); }, false},
        {"folder", [] { fs::create_directory(stagingPath()); }, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(stagingPath());
        c.make();
        // symlink_status looks at the link itself, so a link counts as present whatever its
        // target.
        const bool existed = fs::exists(fs::symlink_status(stagingPath()));
        EXPECT_EQ(removeEmptyStagingFile(stagingPath()), c.removed) << c.what;
        // A missing file counts as removed and stays missing; a kept entry must still exist.
        EXPECT_EQ(fs::exists(fs::symlink_status(stagingPath())), existed && !c.removed) << c.what;
    }
    // Refusing the link also leaves its target alone.
    EXPECT_TRUE(fs::exists(target));
}

}  // namespace
}  // namespace zu::analytics
