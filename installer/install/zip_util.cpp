/*
 * Runs the archiver program found beside the current module to extract an archive, turning its
 * console output into progress callbacks and its end into a Run7zResult code. Run7z locates the
 * program. Run7zWith creates and opens the target folder. Run7zIn starts the child in that open
 * folder with its output on a pipe. Output blocks flow into SevenZipProgressParser, which cuts
 * them into segments, turns percentages into reports and remembers disk-full error lines. That
 * memory changes the result only when the archiver exits non-zero or with no exit code.
 */
#include "installer/install/zip_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "installer/core/log.h"
#include "installer/core/util.h"
#include "platform/process.h"

namespace zu::zip {

namespace {

// Segment ends. The archiver overwrites its progress line with backspaces, so a backspace ends a
// report just as a line break does.
bool isSeparator(char c) {
    return c == '\r' || c == '\n' || c == '\b';
}

// A space, or any byte below 0x1E, which includes tab. Used only to trim segment ends.
bool isBlank(unsigned char c) {
    return c == ' ' || c < 0x1E;
}

}  // namespace

// Example: " 45% 12 - Client/a.txt" trims to "45% 12 - Client/a.txt". The digits "45" stop at '%',
// a space follows, and the name after " - " is "Client/a.txt".
std::optional<Progress> SevenZipProgressParser::ParseSegment(const std::string& segment) {
    size_t begin = 0, end = segment.size();
    while (begin < end && isBlank(static_cast<unsigned char>(segment[begin])))
        ++begin;
    while (end > begin && isBlank(static_cast<unsigned char>(segment[end - 1])))
        --end;
    size_t digits = begin;
    while (digits < end && segment[digits] >= '0' && segment[digits] <= '9')
        ++digits;
    // Rejects segments with no leading digits, with no '%' right after them ("45 - x"), or that
    // end on the digits.
    if (digits == begin || digits >= end || segment[digits] != '%')
        return std::nullopt;
    // The '%' must end the segment or be followed by a space, so "45%x" is no report.
    if (digits + 1 < end && segment[digits + 1] != ' ')
        return std::nullopt;
    Progress progress;
    // More than three digits is no percentage the archiver prints; it still counts as "all".
    progress.percent = digits - begin > 3 ? 100 : std::stoi(segment.substr(begin, digits - begin));
    progress.percent = std::min(progress.percent, 100);
    // " NN% <count> - <name>": the name is everything after the first " - ".
    const std::string rest = segment.substr(digits + 1, end - digits - 1);
    const size_t dash = rest.find(" - ");
    // Without " - " the report has an empty file name, as for "100%".
    if (dash != std::string::npos)
        progress.file = zu::util::Utf8ToWide(rest.substr(dash + 3));
    return progress;
}

bool SevenZipProgressParser::IsDiskFullSegment(const std::string& segment) {
    // Only the archiver's own error lines count: "ERROR: <what> : errno=28 : <text> : <name>",
    // or "errno=28 : <text>" on the line after "System ERROR:". The text is in the user's
    // language, the number is not. A progress line starts with its percentage, whatever it names.
    const size_t begin = segment.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return false;
    // A compare on a shorter remainder is simply unequal, so short segments are never error lines.
    // Progress lines start with a digit and never pass.
    const bool errorLine =
        segment.compare(begin, 6, "ERROR:") == 0 || segment.compare(begin, 6, "errno=") == 0;
    if (!errorLine)
        return false;
    // ERROR_DISK_FULL as the archiver words it on Windows, where it gives no number.
    if (segment.find("not enough space on the disk") != std::string::npos)
        return true;
    // Only the first "errno=" counts. In "ERROR: ... errno=5 : I/O error : ./errno=28 : x" the
    // number is 5, so a file name holding "errno=28" cannot mark the disk full.
    const size_t number = segment.find("errno=", begin);
    if (number == std::string::npos)
        return false;
    size_t end = number + 6;
    while (end < segment.size() && segment[end] >= '0' && segment[end] <= '9')
        ++end;
    const std::string digits = segment.substr(number + 6, end - number - 6);
    // The digits are compared as text with this system's ENOSPC and EDQUOT. No digits give "",
    // which matches neither.
    return digits == std::to_string(ENOSPC) || digits == std::to_string(EDQUOT);
}

// Empty segments, such as the one between two backspaces, are skipped. The disk-full flag, once
// set, stays set for the parser's life.
std::optional<Progress> SevenZipProgressParser::endSegment() {
    std::optional<Progress> report;
    if (!m_segment.empty()) {
        report = ParseSegment(m_segment);
        m_diskFull = m_diskFull || IsDiskFullSegment(m_segment);
        m_segment.clear();
    }
    return report;
}

// Only the last report a block completes is returned, and earlier ones in the same block are
// dropped. A segment left open carries over into the next call.
std::optional<Progress> SevenZipProgressParser::Feed(const std::string& bytes) {
    std::optional<Progress> last;
    for (const char c : bytes) {
        if (!isSeparator(c)) {
            m_segment.push_back(c);
        } else if (auto report = endSegment()) {
            last = std::move(report);
        }
    }
    return last;
}

// Flushes the unterminated segment. Call it once the output has ended, or a final report without a
// line break is lost.
std::optional<Progress> SevenZipProgressParser::Finish() {
    return endSegment();
}

std::wstring ZipUtil::Get7zPath() {
    const std::wstring folder = zu::util::GetModuleDirectory(zu::util::GetCurrentModule());
    if (folder.empty())
        return L"";
    // Adds a '/' only when the module folder does not already end with a separator.
    const bool separated = folder.back() == L'/' || folder.back() == L'\\';
    return folder + (separated ? L"" : L"/") + L"7z.exe";
}

// Used only for the log. The program itself is started from BuildArguments.
std::wstring ZipUtil::BuildCommandLine(const std::wstring& sevenZipPath, const std::wstring& archivePath) {
    return L"\"" + sevenZipPath + L"\" x -bsp1 -sccUTF-8 -y -aoa \"" + archivePath + L"\"";
}

std::vector<std::string> ZipUtil::BuildArguments(const std::wstring& archivePath) {
    // -bsp1 sends progress to standard output, where the pipe reads it. -sccUTF-8 makes the output
    // UTF-8, which ParseSegment's Utf8ToWide expects.
    return {"x", "-bsp1", "-sccUTF-8", "-y", "-aoa", zu::util::WideToUtf8(archivePath)};
}

int ZipUtil::Run7z(const std::wstring& archivePath, const std::wstring& targetFolder,
                   ProgressCallback progress) {
    return Run7zWith(Get7zPath(), archivePath, targetFolder, std::move(progress));
}

int ZipUtil::Run7zWith(const std::wstring& sevenZipPath, const std::wstring& archivePath,
                       const std::wstring& targetFolder, ProgressCallback progress) {
    // Checked before the target folder is made, so a missing archiver leaves the file system
    // untouched.
    if (sevenZipPath.empty() || !zu::util::PathExists(sevenZipPath))
        return kRun7zNotFound;
    if (!zu::util::IsDirectory(targetFolder))
        zu::util::CreateDirectories(targetFolder);
    // The open descriptor fixes which folder the child runs in. It is closed once Run7zIn returns.
    const int folder = ::open(zu::util::NativePath(targetFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        ZU_LOG_ERROR << "Run7z: cannot open " << targetFolder << ", errno=" << errno;
        return kRun7zFailed;
    }
    const int code = Run7zIn(sevenZipPath, archivePath, folder, std::move(progress));
    ::close(folder);
    return code;
}

int ZipUtil::Run7zIn(const std::wstring& sevenZipPath, const std::wstring& archivePath, int folderFd,
                     ProgressCallback progress) {
    const ProgressCallback callback = std::move(progress);  // destroyed on every path out
    // Checked again because Run7zIn can also be called directly.
    if (sevenZipPath.empty() || !zu::util::PathExists(sevenZipPath))
        return kRun7zNotFound;

    // The archiver runs in the folder, so the archive is named by its absolute path.
    std::error_code ec;
    // Resolved against this process's working directory, since the child's working directory is
    // the target folder.
    const std::string archive = std::filesystem::absolute(zu::util::NativePath(archivePath), ec).string();
    ZU_LOG_INFO << "Run7z: " << BuildCommandLine(sevenZipPath, zu::util::Utf8ToWide(archive));
    zu::platform::StartOptions options;
    options.program = zu::util::WideToUtf8(sevenZipPath);
    options.arguments = BuildArguments(zu::util::Utf8ToWide(archive));
    options.workingDirectoryFd = folderFd;
    options.captureOutput = true;
    int error = 0;
    std::unique_ptr<zu::platform::ChildProcess> child = zu::platform::ChildProcess::start(options, &error);
    if (!child) {
        ZU_LOG_ERROR << "Run7z: cannot start " << options.program << ", errno=" << error;
        // Running out of descriptors means no pipe could be made. Any other start error is a start
        // failure.
        return error == EMFILE || error == ENFILE ? kRun7zPipeFailed : kRun7zStartFailed;
    }

    SevenZipProgressParser parser;
    const auto report = [&](const std::optional<Progress>& p) {
        if (p && callback) {
            callback(p->percent, p->file);
            ZU_LOG_DEBUG << "7z Progress: " << p->percent << "%, Info: " << p->file;
        }
    };
    // Read until the archiver (and anything it started) closed the pipe: output written just
    // before it ended is read too.
    for (;;) {
        std::string block;
        // The 100 ms timeout only bounds each wait. A timeout just loops again.
        const auto read = child->readOutput(block, std::chrono::milliseconds(100));
        if (read == zu::platform::ChildProcess::ReadResult::Data) {
            report(parser.Feed(block));
            continue;
        }
        if (read == zu::platform::ChildProcess::ReadResult::TimedOut)
            continue;
        // On a read failure the archiver is killed so the exit wait below cannot hang on it. Any
        // other result means the output has ended.
        if (read == zu::platform::ChildProcess::ReadResult::Failed) {
            ZU_LOG_ERROR << "Run7z: reading the archiver's output failed; ending it";
            child->kill();
        }
        break;
    }
    // Delivers a final progress line the archiver printed without a line break.
    report(parser.Finish());
    if (!child->waitForExit(zu::platform::ChildProcess::kInfinite)) {
        ZU_LOG_ERROR << "Run7z: waiting for the archiver failed; ending it";
        child->kill();
        // After a kill the wait is bounded to five seconds.
        child->waitForExit(std::chrono::milliseconds(5000));
        return kRun7zFailed;
    }
    const std::optional<int> code = child->exitCode();
    // A missing exit code, as after a signal, counts like a non-zero one. A disk-full line with
    // exit code 0 still gives kRun7zOk.
    if (!code || *code != 0) {
        ZU_LOG_ERROR << "Run7z: the archiver ended with exit code " << code.value_or(-1)
                     << (parser.DiskFull() ? ", the disk is full" : "");
        return parser.DiskFull() ? kRun7zDiskFull : kRun7zFailed;
    }
    return kRun7zOk;
}

}  // namespace zu::zip
