/*
 * Tests the log through its public functions: cutting a qualified name out of pretty-function
 * text, dropping lines before a file is opened, the severity threshold and line layout, and
 * closing for the next test. The tests share the log's process-wide state: whichever file was last
 * opened and not closed still takes lines. Lines come from Emitter so that their function name is
 * fixed and known to the expected patterns.
 */
#include "installer/core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "zu/testing/files.h"

namespace zu::installer::testlog {

// Its lines carry the qualified name zu::installer::testlog::Emitter::EmitAll, which the `where`
// pattern of the layout test matches exactly.
struct Emitter {
    static void EmitAll() {
        // One line per severity, from Error down to Debug, so a Warning threshold lets exactly the
        // first two through.
        ZU_LOG_ERROR << "an error " << 42;
        // A wide literal: the layout test expects it in the file as its UTF-8 bytes.
        ZU_LOG_WARN << L"a warning \u96fe\u6e2f";
        ZU_LOG_INFO << "an info line";
        ZU_LOG_DEBUG << "a debug line";
    }
};

}  // namespace zu::installer::testlog

namespace zu::installer::log {
namespace {

// Inputs cover a return type, a static member with a templated return type, a constructor with no
// return type, a free function, operator() with a const qualifier, and template arguments holding
// commas and spaces.
TEST(LogTest, QualifiedFunctionNames) {
    const struct {
        const char* pretty;
        const char* expected;
    } cases[] = {
        {"bool zu::util::ReadPECertTableOffset(const zu::platform::ImageSource&, uint32_t&, uint32_t&)",
         "zu::util::ReadPECertTableOffset"},
        {"static std::optional<std::__cxx11::basic_string<wchar_t> > "
         "zu::util::FileUtil::GetVersionInfoString("
         "const wstring&, const wstring&)",
         "zu::util::FileUtil::GetVersionInfoString"},
        {"zu::ChannelOverlayReader::ChannelOverlayReader()",
         "zu::ChannelOverlayReader::ChannelOverlayReader"},
        {"void ShowInstall(void*)", "ShowInstall"},
        {"zu::A::operator()(int) const", "zu::A::operator()"},
        {"void zu::X<std::map<int, int> >::Run()", "zu::X<std::map<int, int> >::Run"},
    };
    // The input text is printed on failure, so the case that broke is named.
    for (const auto& c : cases)
        EXPECT_EQ(QualifiedFunctionName(c.pretty), c.expected) << c.pretty;
}

TEST(LogTest, WritesOnlyWarningsAndErrorsInTheTextLayout) {
    // Nothing is written, and nothing fails, before the file is opened.
    EXPECT_FALSE(Enabled(Severity::Error));
    testlog::Emitter::EmitAll();

    // The file goes in the folder named by TMPDIR, which the test environment must set.
    const std::filesystem::path file = std::filesystem::path(std::getenv("TMPDIR")) / "plugin.log";
    ASSERT_TRUE(Open(file.string(), Severity::Warning));
    // A second Open while a file is open returns false.
    EXPECT_FALSE(Open(file.string(), Severity::Warning));  // one file per process
    EXPECT_TRUE(Enabled(Severity::Warning));
    // Info (4) lies above the Warning (3) threshold in the severity numbers, so it is not enabled.
    EXPECT_FALSE(Enabled(Severity::Info));
    testlog::Emitter::EmitAll();
    // Lines may still be buffered; Flush makes them visible to readFile.
    Flush();

    std::istringstream lines(zu::testing::readFile(file));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    ASSERT_EQ(got.size(), 2u);
    // `prefix` matches the date, the time with milliseconds and a space; `where` matches the
    // bracketed number and the function@line part.
    const std::string prefix = R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    const std::string where = R"( \[\d+\] \[zu::installer::testlog::Emitter::EmitAll@\d+\] )";
    // Error prints as "ERROR" and Warning as "WARN " padded to five characters, so the text starts
    // at the same column.
    EXPECT_TRUE(std::regex_match(got[0], std::regex(prefix + "ERROR" + where + "an error 42$"))) << got[0];
    EXPECT_TRUE(std::regex_match(
        got[1], std::regex(prefix + "WARN " + where + "a warning \xe9\x9b\xbe\xe6\xb8\xaf$")))
        << got[1];
}

// After CloseForTesting, lines are dropped and nothing reaches the closed file, which stays empty;
// a later Open may then start a new file.
TEST(LogTest, ClosedForTestingItDropsLinesUntilTheNextOpen) {
    const std::filesystem::path tmp(std::getenv("TMPDIR"));
    ASSERT_TRUE(Open((tmp / "first.log").string(), Severity::Warning));
    CloseForTesting();
    EXPECT_FALSE(Enabled(Severity::Error));
    testlog::Emitter::EmitAll();
    EXPECT_EQ(zu::testing::readFile(tmp / "first.log"), "");

    // This Open succeeds only because CloseForTesting undid the earlier one.
    ASSERT_TRUE(Open((tmp / "second.log").string(), Severity::Warning));
    testlog::Emitter::EmitAll();
    Flush();
    EXPECT_NE(zu::testing::readFile(tmp / "second.log").find("an error 42"), std::string::npos);
    // Closes again so that later tests in the process find no open log.
    CloseForTesting();
}

}  // namespace
}  // namespace zu::installer::log
