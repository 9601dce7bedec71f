/*
 * Exercises ProgressRecorder against real files in a sandbox. SetUp makes an empty data file
 * "game.pak" so that init can succeed. Each test then checks the count held in memory and the
 * exact text of "game.pak.dwn" on disk after init, update, close and remove.
 */
#include "launcher/update/transfer/progress_recorder.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/testing/download_test_support.h"

namespace zu {
namespace {

namespace fs = std::filesystem;

class ProgressRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_data = testing::sandboxFolder("data") / "game.pak";
        testing::writeFile(m_data, "");
    }
    std::wstring dataPath() const { return utf8ToWide(m_data.string()); }
    // Spells out the ".dwn" name, so the tests check the name on disk and do not only reuse
    // kRecordSuffix.
    fs::path recordPath() const { return fs::path(m_data.string() + ".dwn"); }

    fs::path m_data;
};

TEST_F(ProgressRecorderTest, ReadsTheRecordAsAStreamWouldAndKeepsItOnDisk) {
    const struct {
        const char* text;
        int64_t expected;
    } cases[] = {{"12345", 12345}, {"  \n42", 42}, {"", 0}, {"abc", 0}, {"-5", 0}, {"77xyz", 77}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::writeFile(recordPath(), c.text);
        ProgressRecorder recorder;
        ASSERT_TRUE(recorder.init(dataPath()));
        EXPECT_EQ(recorder.recordedSize(), c.expected);
        // Written back at once: a crash right after setting up loses nothing.
        EXPECT_EQ(testing::readFile(recordPath()), std::to_string(c.expected));
    }
}

TEST_F(ProgressRecorderTest, NoRecordStartsAtZero) {
    ProgressRecorder recorder;
    ASSERT_TRUE(recorder.init(dataPath()));
    EXPECT_EQ(recorder.recordedSize(), 0);
    EXPECT_EQ(testing::readFile(recordPath()), "0");
}

TEST_F(ProgressRecorderTest, UpdatesInPlaceAndNeverLeavesStaleDigits) {
    ProgressRecorder recorder;
    ASSERT_TRUE(recorder.init(dataPath()));
    // The digit counts grow 1, 2, 5, 6, so each write covers the one before in full. The later 512
    // after 100000 is the case where ftruncate must drop the sixth character.
    for (int64_t value : {9, 10, 99999, 100000}) {
        EXPECT_TRUE(recorder.update(value));
        EXPECT_EQ(testing::readFile(recordPath()), std::to_string(value));
    }
    EXPECT_TRUE(recorder.update(512));  // a smaller count (a resume that fell back)
    EXPECT_EQ(testing::readFile(recordPath()), "512");
    EXPECT_EQ(recorder.recordedSize(), 512);
}

TEST_F(ProgressRecorderTest, CloseKeepsTheRecordAndRemoveDeletesIt) {
    {
        ProgressRecorder recorder;
        ASSERT_TRUE(recorder.init(dataPath()));
        recorder.update(300);
        recorder.close();
        // update checks m_fd as well as m_initialised, and close has reset the descriptor.
        EXPECT_FALSE(recorder.update(400));  // closed
    }
    EXPECT_EQ(testing::readFile(recordPath()), "300");

    ProgressRecorder recorder;
    ASSERT_TRUE(recorder.init(dataPath()));
    EXPECT_EQ(recorder.recordedSize(), 300);
    recorder.remove();
    EXPECT_FALSE(fs::exists(recordPath()));
    recorder.remove();  // nothing left to remove: harmless
}

TEST_F(ProgressRecorderTest, NeedsAnExistingDataFile) {
    ProgressRecorder recorder;
    EXPECT_FALSE(recorder.init(L""));
    EXPECT_FALSE(recorder.init(dataPath() + L".missing"));
    // A missing data file fails init before the record path is set, so no record is made beside
    // it.
    EXPECT_FALSE(fs::exists(m_data.string() + ".missing.dwn"));
    EXPECT_FALSE(recorder.update(5));
}

TEST_F(ProgressRecorderTest, RecordThatCannotBeOpenedFailsInit) {
    fs::create_directories(recordPath());  // a folder where the record belongs
    ProgressRecorder recorder;
    // readCount gives 0 for a folder, and the record cannot be created where a folder stands, so
    // init returns false.
    EXPECT_FALSE(recorder.init(dataPath()));
}

}  // namespace
}  // namespace zu
