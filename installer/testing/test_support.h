#pragma once
// Helpers of the installer's tests: the test's sandbox folder, wide paths, and the plug-in log
// opened once per test case (the test main closes it after each) at info level so tests can look
// for the lines their code wrote.
// Header-only; test programs only.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "installer/core/log.h"
#include "installer/core/util.h"
#include "zu/testing/files.h"

namespace zu::installer::testing {

// The sandbox's temporary folder (each test case has its own). Reads the environment.
inline std::filesystem::path Sandbox() {
    return std::filesystem::path(std::getenv("TMPDIR"));
}

// A path as the plug-in's functions take it. Pure.
inline std::wstring Wide(const std::filesystem::path& path) {
    return zu::util::Utf8ToWide(path.string());
}

// Opens the log in the sandbox on the first call (call it before the code under test runs) and
// returns everything written to it so far. Blocking file I/O; main thread.
inline std::string LogText() {
    static std::filesystem::path opened;
    const std::filesystem::path file = Sandbox() / "installer-test.log";
    if (opened != file) {
        EXPECT_TRUE(log::Open(file.string(), log::Severity::Info)) << "another log was opened first";
        opened = file;
    }
    log::Flush();
    return zu::testing::readFile(file);
}

// True when the log holds `text`. Blocking file I/O; main thread.
inline bool Logged(const std::string& text) {
    return LogText().find(text) != std::string::npos;
}

}  // namespace zu::installer::testing
