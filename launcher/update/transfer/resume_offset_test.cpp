/*
 * Table-driven check of the disk overload of resumeOffset. Each case rebuilds an empty "temp"
 * folder, writes an optional record and an optional data file of N bytes, and compares the offset
 * for the given file size.
 */
#include "launcher/update/transfer/resume_offset.h"

#include <optional>

#include <gtest/gtest.h>

#include "launcher/update/testing/update_test_support.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

using namespace zu::testing;

TEST(ResumeOffset, RecordCountBoundedByTheDataAndTheFileSize) {
    struct Case {
        const char* name;
        std::optional<std::string> record;  // nothing: no record file
        std::optional<size_t> dataBytes;    // nothing: no data file
        int64_t fileSize;
        int64_t expected;
    };
    // "record equal to the size" keeps 10000 because only an offset above the file size is
    // dropped. "record without data" gives 0 because file_size fails.
    const Case cases[] = {
        {"no record", std::nullopt, 8000, 10000, 0},
        {"record within the data", "5000", 8000, 10000, 5000},
        {"record beyond the data", "9000", 6000, 10000, 6000},
        {"record and data beyond the size", "12000", 12000, 10000, 0},
        {"record equal to the size", "10000", 12000, 10000, 10000},
        {"size unknown", "500", 12000, 0, 0},
        {"leading white space", " \n42", 100, 100, 42},
        {"empty record", "", 100, 100, 0},
        {"unreadable record", "abc", 100, 100, 0},
        {"negative record", "-5", 100, 100, 0},
        {"record without data", "50", std::nullopt, 100, 0},
    };
    const fs::path data = fs::path(sandboxDir()) / "temp" / "a.bin";
    for (const Case& c : cases) {
        // The folder is cleared each time so that a record or data file left by the case before
        // cannot leak into this one.
        fs::remove_all(data.parent_path());
        fs::create_directories(data.parent_path());
        if (c.record)
            writeFile(data.string() + ".dwn", *c.record);
        if (c.dataBytes)
            writeFile(data, std::string(*c.dataBytes, 'x'));
        EXPECT_EQ(resumeOffset(wide(data), c.fileSize), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zu
