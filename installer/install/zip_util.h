#pragma once
// Extraction of the game package with the 7-Zip program "7z.exe" beside the plug-in: started
// hidden from an argument vector with its output on a pipe, its progress lines turned into calls
// of a callback, its end into a result code.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zu::zip {

enum Run7zResult {
    kRun7zOk = 0,           // the archiver ended with exit code 0
    kRun7zNotFound = 1,     // no "7z.exe" beside the plug-in; nothing started
    kRun7zStartFailed = 2,  // the archiver cannot be started
    kRun7zFailed = 3,       // it ended with a non-zero exit code, or its end cannot be read
    kRun7zPipeFailed = 4,   // no output pipe (out of descriptors); nothing started
    kRun7zDiskFull = 5,     // it failed after saying that the disk (or the user's quota) is full
};

// (percent 0..100, name of the file being extracted).
using ProgressCallback = std::function<void(int percent, const std::wstring& file)>;

// One progress report of the archiver.
struct Progress {
    int percent = 0;
    std::wstring file;
};

// Reads the archiver's console output incrementally: it is cut into segments at CR, LF and
// backspace (the archiver redraws its progress line with backspaces), and each segment that
// starts with "NN%" is a report: the percentage, clamped to 0..100, and the file named after
// " - ". An error line of the archiver for a full disk (or quota) is remembered. Each byte is
// looked at once. Not synchronised: one thread.
class SevenZipProgressParser {
public:
    // Takes the next bytes; returns the last report they completed, if any.
    std::optional<Progress> Feed(const std::string& bytes);
    // Ends the output; returns a report left in the last, unterminated segment.
    std::optional<Progress> Finish();
    // Whether a segment so far said that the disk or the quota is full.
    bool DiskFull() const { return m_diskFull; }
    // Returns the report of one segment. Pure.
    static std::optional<Progress> ParseSegment(const std::string& segment);
    // Whether the segment is an error line of the archiver for a full disk or quota, told by
    // its error number (its text is in the user's language). Pure.
    static bool IsDiskFullSegment(const std::string& segment);

private:
    std::optional<Progress> endSegment();

    std::string m_segment;
    bool m_diskFull = false;
};

class ZipUtil {
public:
    // Returns "<plug-in folder>/7z.exe", "" when the plug-in's folder is unknown. Does I/O.
    static std::wstring Get7zPath();

    // Extracts the archive into the target folder (made when missing) with full paths,
    // overwriting files, and calls `progress` (when set) on this thread for each report. The
    // archiver runs in the target folder instead of being told it with -o, which would take a '*'
    // in it for the archive's name. Blocks until the archiver ends and its output is read to the
    // end. Returns a Run7zResult. Does I/O; a worker thread.
    static int Run7z(const std::wstring& archivePath, const std::wstring& targetFolder,
                     ProgressCallback progress);
    // The same with the archiver at `sevenZipPath`.
    static int Run7zWith(const std::wstring& sevenZipPath, const std::wstring& archivePath,
                         const std::wstring& targetFolder, ProgressCallback progress);
    // The same into the folder open at `folderFd` (which must exist): the archiver runs in that
    // folder whatever its path leads to meanwhile.
    static int Run7zIn(const std::wstring& sevenZipPath, const std::wstring& archivePath, int folderFd,
                       ProgressCallback progress);

    // The command line as the archiver's own platform would be given it (for the log).
    static std::wstring BuildCommandLine(const std::wstring& sevenZipPath, const std::wstring& archivePath);
    // The arguments it is started with, without the program. Pure.
    static std::vector<std::string> BuildArguments(const std::wstring& archivePath);
};

}  // namespace zu::zip
