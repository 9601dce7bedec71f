/*
 * Tests the launcher's logging. The first case feeds qtMessageHandler directly, with its own
 * stream logger and a recording crash hook. The other cases call setupLogging against sandbox
 * folders and read back the log file or captured standard output: lines from several threads,
 * rotation, a name planted at the log path, and the fallback to the console. All the cases share
 * the process-wide default logger and descriptor 1, so each one installs its logger itself and
 * redirects stdout only for the scope of a StdoutTo.
 */
#include "launcher/app/crash_sight.h"
#include "launcher/app/logging_setup.h"
#include "launcher/app/qt_message_handler.h"
#include "launcher/foundation/testing/planted_name.h"
#include "zu/testing/qt_paths.h"
#include "zu/testing/sandbox.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zu {
namespace {
namespace fs = std::filesystem;

// Each call to the crash hook is stored as "level|tag|text", so a case can compare a whole call
// with one string; the vector is cleared before every case.
std::vector<std::string> g_crashSightCalls;
void recordCrashSight(int level, const char* tag, const char* text) {
    g_crashSightCalls.push_back(std::to_string(level) + "|" + tag + "|" + text);
}

// Points standard output (where the console sink writes) at `path` while it lives, then back:
// the test program reports its later cases there.
class StdoutTo {
public:
    // The real stdout is saved with dup before dup2 replaces descriptor 1, so both stdio and the
    // console sink write to the file. The fflush keeps already buffered text out of the new
    // target. The opened fd is closed because descriptor 1 now holds its own reference. redirected
    // stays false if the save, the open or the dup2 fails.
    explicit StdoutTo(const QString& path) : m_saved(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int fd = ::open(path.toStdString().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        m_redirected = m_saved >= 0 && fd >= 0 && ::dup2(fd, STDOUT_FILENO) >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    ~StdoutTo() {
        // Flushing first sends text buffered for the redirect target to that file before
        // descriptor 1 points back.
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
    }
    bool redirected() const { return m_redirected; }

private:
    int m_saved;
    bool m_redirected = false;
};

std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

TEST(QtMessageHandlerTest, MapsLevelsAndFormatsLines) {
    std::ostringstream output;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(output);
    auto logger = std::make_shared<spdlog::logger>("", sink);
    logger->set_pattern("%l|%v");
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
    setCrashSightPrintLog(recordCrashSight);

    struct Case {
        QtMsgType type;
        const char* file;
        int line;
        const char* message;
        const char* logged;
        // Debug and the out-of-range type 42 are not forwarded: crashSightLevelFor returns 0 for
        // them. Type 42 is still logged, at info, through logLevelFor's fallback.
        const char* forwarded;  // "" when not passed to the crash library
    } cases[] = {
        {QtDebugMsg, nullptr, 0, "hello", "debug|[Unknown:0] hello", ""},
        {QtInfoMsg, nullptr, 0, "info", "info|[Unknown:0] info", "2|ZuLauncher|[Unknown:0] info"},
        {QtWarningMsg, "qrc:/main.qml", 17, "warn", "warning|[qrc:/main.qml:17] warn",
         "3|ZuLauncher|[qrc:/main.qml:17] warn"},
        {QtCriticalMsg, nullptr, 0, "bad", "error|[Unknown:0] bad", "5|ZuLauncher|[Unknown:0] bad"},
        {QtFatalMsg, nullptr, 0, "fatal", "error|[Unknown:0] fatal", "5|ZuLauncher|[Unknown:0] fatal"},
        {static_cast<QtMsgType>(42), nullptr, 0, "odd", "info|[Unknown:0] odd", ""},
        // Placeholders inside the message or file name are text, not further arguments.
        {QtWarningMsg, "a%3.qml", 2, "100%1 下载", "warning|[a%3.qml:2] 100%1 下载",
         "3|ZuLauncher|[a%3.qml:2] 100%1 下载"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        output.str({});
        g_crashSightCalls.clear();
        // A null file is printed as "Unknown", so the cases with no file expect "[Unknown:0]".
        const QMessageLogContext context(c.file, c.line, nullptr, nullptr);
        qtMessageHandler(c.type, context, QString::fromUtf8(c.message));
        EXPECT_EQ(output.str(), std::string(c.logged) + "\n");
        if (*c.forwarded)
            EXPECT_EQ(g_crashSightCalls, std::vector<std::string>{c.forwarded});
        else
            EXPECT_TRUE(g_crashSightCalls.empty());
    }
    // Clears the hook so later tests' Qt messages are not appended to g_crashSightCalls.
    setCrashSightPrintLog(nullptr);
}

TEST(LoggingSetupTest, QtMessagesFromAnyThreadReachTheLogFile) {
    const QString folder = zu::testing::sandboxPath("程序/logs");
    setupLogging(folder);
    qDebug("start");
    // Joining the worker before qCritical keeps the three lines in call order. The file can be
    // read at once because the sink writes each line straight to the file.
    std::thread([] { qWarning("from a worker %d", 7); }).join();
    qCritical("broken");

    const std::string log = readFile(folder + "/launcher.log");
    const QStringList lines = QString::fromStdString(log).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << log;
    // The regex captures the level name and the message after the timestamp prefix.
    const QRegularExpression layout(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(\w+)\] (.*)$)");
    const std::pair<const char*, const char*> expected[] = {{"debug", "[Unknown:0] start"},
                                                            {"warning", "[Unknown:0] from a worker 7"},
                                                            {"error", "[Unknown:0] broken"}};
    for (int i = 0; i < 3; ++i) {
        const auto match = layout.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(1).toStdString(), expected[i].first);
        EXPECT_EQ(match.captured(2).toStdString(), expected[i].second);
    }
}

TEST(LoggingSetupTest, RotatesAtTenMebibytesKeepingThreeOldFiles) {
    // The console sink gets every line too: keep it out of the test output.
    const StdoutTo quiet("/dev/null");
    ASSERT_TRUE(quiet.redirected());
    const QString folder = zu::testing::sandboxPath("logs");
    QDir().mkpath(folder);
    {
        std::ofstream existing((folder + "/launcher.log").toStdString());
        existing << "line of an earlier run\n";
    }
    setupLogging(folder);
    qInfo("first of this run");
    // The earlier run's line must still start the file. The sink opens with O_APPEND and starts
    // m_size at the existing size, and it rotates only when m_size is above zero and the next line
    // would pass the limit.
    EXPECT_EQ(readFile(folder + "/launcher.log").rfind("line of an earlier run\n", 0), 0u)
        << "opening must neither rotate nor truncate";

    const QString filler(1000, QLatin1Char('x'));
    // Each line is about 1050 bytes: the prefix, "[Unknown:0] ", the number and 1000 x's. So
    // 45*1024 lines come to roughly 46 MiB, more than four 10 MiB files. Rotation therefore runs
    // at least four times, and the oldest copy is renamed over each time.
    for (int i = 0; i < 45 * 1024; ++i)  // about 45 MiB: more than four files' worth
        qInfo("%d %s", i, qPrintable(filler));

    const fs::path dir = folder.toStdString();
    for (const char* name : {"launcher.log", "launcher.1.log", "launcher.2.log", "launcher.3.log"}) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_LE(fs::file_size(dir / name), kLogFileMaxBytes) << name;
    }
    // A file is rotated away only when the next line would not fit, so each full copy lies within
    // one line, well under 2048 bytes, of the limit.
    EXPECT_GT(fs::file_size(dir / "launcher.3.log"), kLogFileMaxBytes - 2048);
    EXPECT_FALSE(fs::exists(dir / "launcher.4.log"));
    // Exactly four entries: rotation left no stray names in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

// The log folder lies in the installation, which every account may write: a link or FIFO
// planted at the log's name is replaced, never written through or waited on.
TEST(LoggingSetupTest, NamePlantedAtTheLogFileIsReplaced) {
    for (const zu::testing::PlantCase& c : zu::testing::kPlantCases) {
        SCOPED_TRACE(c.name);
        const QString folder = zu::testing::sandboxPath("Launcher/logs");
        const fs::path log = fs::path(folder.toStdString()) / "launcher.log";
        // The folder is cleared so that each plant case starts without the previous case's log.
        fs::remove_all(log.parent_path());
        const zu::testing::PlantedName planted(c.what, log, fs::path(zu::testing::sandboxDir()) / "save.txt");
        {
            // The console sink gets the line too: keep it out of the test output.
            const StdoutTo quiet("/dev/null");
            ASSERT_TRUE(quiet.redirected());
            setupLogging(folder);
            qInfo("logged after the plant");
        }
        // The line must land in a regular file at the log name, and the planted entry's outside
        // target must be kept as the helper checks it.
        EXPECT_NE(zu::testing::regularFileBytes(log).find("logged after the plant"), std::string::npos);
        EXPECT_TRUE(planted.outsideKept());
    }
}

TEST(LoggingSetupTest, UnusableLogFolderFallsBackToTheConsole) {
    const QString capture = zu::testing::sandboxPath("stdout.txt");
    const StdoutTo captured(capture);
    ASSERT_TRUE(captured.redirected());
    const QString folder = zu::testing::sandboxPath("logs");
    // A regular file where the folder belongs makes the sink's open fail. setupLogging then prints
    // its notice and keeps only the console sink.
    std::ofstream(folder.toStdString()) << "a file where the folder belongs";

    setupLogging(folder);
    qWarning("still logged");
    std::fflush(stdout);

    const std::string console = readFile(capture);
    // The notice must come first, before any logged line.
    EXPECT_EQ(console.rfind("No Permission To Write Logs To Failed!!\n", 0), 0u) << console;
    EXPECT_NE(console.find("[Unknown:0] still logged"), std::string::npos) << console;
}

}  // namespace
}  // namespace zu
