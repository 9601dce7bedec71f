/*
 * Writes the installer's log to one file through a single spdlog logger that Open creates and
 * Line's destructor uses. Open sets up a file sink, a pattern with a custom five-column severity
 * flag and a level filter, then stores the threshold in an atomic that Enabled reads without
 * locking. Line gathers text in a stream and, when destroyed, logs it with the caller's line and
 * the function name trimmed by QualifiedFunctionName. Flush and CloseForTesting act on that same
 * logger.
 */
#include "installer/core/log.h"

#include <spdlog/details/fmt_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/text.h"

namespace zu::installer::log {
namespace {

// The severity word, left-aligned in five columns.
class SeverityFlag final : public spdlog::custom_flag_formatter {
public:
    // Every level writes exactly five characters; a level not listed, such as off, gives "NONE ".
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const char* word = "NONE ";
        switch (msg.level) {
            case spdlog::level::critical:
                word = "FATAL";
                break;
            case spdlog::level::err:
                word = "ERROR";
                break;
            case spdlog::level::warn:
                word = "WARN ";
                break;
            case spdlog::level::info:
                word = "INFO ";
                break;
            case spdlog::level::debug:
                word = "DEBUG";
                break;
            case spdlog::level::trace:
                word = "VERB ";
                break;
            default:
                break;
        }
        dest.append(word, word + 5);
    }
    // The formatter holds no state, so a clone is simply a fresh instance.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SeverityFlag>(); }
};

// None maps to off, so a None threshold passed to Open makes the logger drop everything.
spdlog::level::level_enum toSpdlog(Severity s) {
    switch (s) {
        case Severity::Fatal:
            return spdlog::level::critical;
        case Severity::Error:
            return spdlog::level::err;
        case Severity::Warning:
            return spdlog::level::warn;
        case Severity::Info:
            return spdlog::level::info;
        case Severity::Debug:
            return spdlog::level::debug;
        case Severity::Verbose:
            return spdlog::level::trace;
        case Severity::None:
            break;
    }
    return spdlog::level::off;
}

std::mutex g_openMutex;
std::shared_ptr<spdlog::logger> g_logger;  // set once under g_openMutex, then only read (tests may close it)
// A severity passes Enabled when its int value is at most this one; CloseForTesting resets it to
// None.
std::atomic<int> g_threshold{static_cast<int>(Severity::None)};

}  // namespace

bool Open(const std::string& utf8Path, Severity threshold) {
    std::lock_guard<std::mutex> lock(g_openMutex);
    // A second Open fails and keeps the first logger, path and threshold.
    if (g_logger)
        return false;
    try {
        // The false argument means no truncation, so an existing file is appended to.
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(utf8Path, false);
        auto logger = std::make_shared<spdlog::logger>("VyInstallPlugin", std::move(sink));
        auto formatter = std::make_unique<spdlog::pattern_formatter>();
        // '*' inserts the severity word, %! and %# take the function and line from the source_loc
        // built in Line's destructor, and %t is the thread id.
        formatter->add_flag<SeverityFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S.%e %* [%t] [%!@%#] %v");
        logger->set_formatter(std::move(formatter));
        logger->set_level(toSpdlog(threshold));
        // Flushing at trace flushes after every message the level filter lets through.
        logger->flush_on(spdlog::level::trace);
        g_logger = std::move(logger);
        g_threshold.store(static_cast<int>(threshold));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void CloseForTesting() {
    std::lock_guard<std::mutex> lock(g_openMutex);
    g_threshold.store(static_cast<int>(Severity::None));
    if (g_logger)
        g_logger->flush();
    // Once the logger is released under the mutex, Open can succeed again.
    g_logger.reset();
}

bool Enabled(Severity severity) {
    return severity != Severity::None &&
           static_cast<int>(severity) <= g_threshold.load(std::memory_order_relaxed);
}

void Flush() {
    // Flushes only when a Fatal line would pass the threshold.
    if (Enabled(Severity::Fatal))
        g_logger->flush();
}

std::string QualifiedFunctionName(const char* prettyFunction) {
    const std::string text = prettyFunction ? prettyFunction : "";
    // The parameter list opens at the first '(' outside template arguments, except the one of
    // "operator()".
    int angle = 0;
    size_t open = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
        else if (c == '(' && angle == 0) {
            // For "void A::operator()(int)", both parentheses of "operator()" are skipped and the
            // next '(' opens the parameter list.
            if (i >= 8 && text.compare(i - 8, 8, "operator") == 0 && text.compare(i, 2, "()") == 0) {
                ++i;
                continue;
            }
            open = i;
            break;
        }
    }
    // With no '(' the whole text is returned, which is empty for a null pointer.
    if (open == std::string::npos)
        return text;
    // The name starts after the last space before it that is outside template arguments.
    size_t start = 0;
    angle = 0;
    // For "void ns::A<int, B>::run(int)", the space inside "<int, B>" is ignored and the scan
    // stops after "void", giving "ns::A<int, B>::run".
    for (size_t i = open; i-- > 0;) {
        const char c = text[i];
        if (c == '>')
            ++angle;
        else if (c == '<' && angle > 0)
            --angle;
        else if (c == ' ' && angle == 0) {
            start = i + 1;
            break;
        }
    }
    return text.substr(start, open - start);
}

Line::~Line() {
    // Without an open logger the collected text is dropped.
    if (!g_logger)
        return;
    try {
        const std::string function = QualifiedFunctionName(m_function);
        const std::string text = m_text.str();
        g_logger->log(spdlog::source_loc{"", m_line, function.c_str()}, toSpdlog(m_severity), "{}", text);
    } catch (...) {
        // A log line never ends the plug-in.
    }
}

Line& Line::operator<<(const std::wstring& text) {
    m_text << zu::platform::wideToUtf8(text);
    return *this;
}

Line& Line::operator<<(const wchar_t* text) {
    // A null pointer appends nothing.
    return *this << std::wstring(text ? text : L"");
}

Line& Line::operator<<(wchar_t c) {
    return *this << std::wstring(1, c);
}

}  // namespace zu::installer::log
