#pragma once
// The plug-in's log: one text file per host process in the line layout of its former logging
// library ("2026-12-14 14:01:00.123 WARN  [4242] [zu::util::Foo@57] text"). Until a file is
// opened (InitLogging of the plug-in) every line is dropped. Stream style:
//     ZU_LOG_WARN << "ReadFileBytes: file too large (" << size << " bytes)";
// Wide text is written as UTF-8. Any thread; one line is written whole.
#include <cstdint>
#include <sstream>
#include <string>

namespace zu::installer::log {

// The library's severities, with its numbers.
enum class Severity { None = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Verbose = 6 };

// Opens (creates or appends to) the log file and sets the threshold. false when the file cannot be
// opened; lines are then still dropped. Does I/O; call once, before other threads log.
bool Open(const std::string& utf8Path, Severity threshold);

// Closes the file and drops every line again, as before Open, so that the next test case can
// open a log of its own. Does I/O; tests only, while no other thread logs.
void CloseForTesting();

// True when a line of this severity would be written. No I/O; any thread.
bool Enabled(Severity severity);

// Writes buffered lines to the file. Does I/O; any thread.
void Flush();

// Returns the qualified function name within a __PRETTY_FUNCTION__ text, without return type and
// parameters ("bool zu::util::A::B(int)" gives "zu::util::A::B"). Pure; any thread.
std::string QualifiedFunctionName(const char* prettyFunction);

// Collects one line and writes it when destroyed.
class Line {
public:
    Line(Severity severity, const char* prettyFunction, int line)
        : m_severity(severity), m_function(prettyFunction), m_line(line) {}
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line();

    template <typename T>
    Line& operator<<(const T& value) {
        m_text << value;
        return *this;
    }
    Line& operator<<(const std::wstring& text);
    Line& operator<<(const wchar_t* text);
    Line& operator<<(wchar_t c);

private:
    Severity m_severity;
    const char* m_function;
    int m_line;
    std::ostringstream m_text;
};

}  // namespace zu::installer::log

// A loop that runs once (or never), so the macro nests in an unbraced if/else like a statement.
#define ZU_LOG_AT(severity)                                                                      \
    for (bool zuLogOnce = ::zu::installer::log::Enabled(severity); zuLogOnce; zuLogOnce = false) \
    ::zu::installer::log::Line(severity, __PRETTY_FUNCTION__, __LINE__)

#define ZU_LOG_ERROR ZU_LOG_AT(::zu::installer::log::Severity::Error)
#define ZU_LOG_WARN ZU_LOG_AT(::zu::installer::log::Severity::Warning)
#define ZU_LOG_INFO ZU_LOG_AT(::zu::installer::log::Severity::Info)
#define ZU_LOG_DEBUG ZU_LOG_AT(::zu::installer::log::Severity::Debug)
