// Answers of the checker in list order, whichever thread found them, and a stop that does not
// wait for a long read.
#include "launcher/update/tasks/ahead_md5_checker.h"

#include <QCryptographicHash>
#include <QString>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/testing/download_test_support.h"
#include "zu/testing/deadline.h"

namespace zu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::wstring wide(const fs::path& p) {
    return utf8ToWide(p.string());
}

TEST(AheadMd5Checker, AnswersEveryEntryInOrder) {
    const fs::path dir = testing::sandboxFolder("files");
    const std::string content = testing::noise(300000, 3);
    testing::writeFile(dir / "good.bin", content);
    testing::writeFile(dir / "bad.bin", content);
    fs::create_directories(dir / "folder");
    const std::string md5 =
        QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5)
            .toHex()
            .toStdString();
    const struct {
        const char* name;
        std::wstring path;
        std::string md5;
        bool complete;
    } cases[] = {
        {"right MD5", wide(dir / "good.bin"), md5, true},
        {"upper-case MD5", wide(dir / "good.bin"), QString::fromStdString(md5).toUpper().toStdString(), true},
        {"other MD5", wide(dir / "bad.bin"), std::string(32, '0'), false},
        {"missing", wide(dir / "none.bin"), md5, false},
        {"folder", wide(dir / "folder"), md5, false},
        {"never asked", L"", md5, false},
    };
    // Many entries, so the threads run ahead of the caller and the caller takes some itself.
    std::vector<AheadMd5Checker::Entry> entries;
    std::vector<bool> expected;
    for (int round = 0; round < 40; ++round) {
        for (const auto& c : cases) {
            entries.push_back({c.path, c.md5});
            expected.push_back(c.complete);
        }
    }
    AheadMd5Checker checker(entries);
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(checker.isComplete(i), expected[i]) << cases[i % std::size(cases)].name << " #" << i;
    EXPECT_FALSE(checker.isComplete(entries.size()));
}

TEST(AheadMd5Checker, ReleasedCheckerStopsWithoutReadingOn) {
    // A file without an end: only the stop ends its check.
    const auto started = std::chrono::steady_clock::now();
    { AheadMd5Checker checker({{L"/dev/zero", std::string(32, '0')}}); }
    EXPECT_LT(std::chrono::steady_clock::now() - started, zu::testing::kLongWait);
}

}  // namespace
}  // namespace zu
