#pragma once
// Installs downloaded files: copies each file of a list from the download folder into the
// client folder, one file per turn of the owning thread's event loop, and checks the MD5 of
// every copy before it takes the place of the installed file. The copies and their checks are
// made ahead on a few threads; each copy takes its place, and is reported, in list order on
// the owning thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/foundation/md5_checker.h"
#include "launcher/foundation/winsignal/object.h"
#include "launcher/foundation/winsignal/signal.h"
#include "launcher/update/tasks/ahead_work.h"
#include "launcher/update/transfer/engine_error.h"
#include "launcher/update/transfer/file_info.h"

namespace zu {

class ZuCopyFileTask : public winSignal::Object {
public:
    // Suffix of a checked copy beside its target, renamed over the target in its turn.
    static constexpr const char* kPartialSuffix = ".zucopy";

    // Belongs to the constructing thread, which must run a winSignal loop.
    ZuCopyFileTask();
    // Stops the copies made ahead and removes those not installed.
    ~ZuCopyFileTask() override;

    // Stores the run and copies the first file at once, the rest on later loop turns. One run
    // per object; signals are emitted on the owning thread. Does I/O; owning thread only.
    void start(const std::wstring& srcDir, const std::wstring& dstDir, const FileInfoList& files,
               int64_t totalBytes);

    winSignal::Signal<int> progress;                // per mille of totalBytes copied so far
    winSignal::Signal<bool> finished;               // true: every file installed
    winSignal::Signal<const FileInfo&> fileCopied;  // installed, with the right MD5

    // Returns the engine code of what ended the run with finished(false): the space error when
    // a copy found the disk full, the write error when a folder, copy or rename in the client
    // folder failed otherwise, else the install failure (a download missing, unreadable or
    // damaged). Owning thread.
    int failureCode() const { return m_failureCode; }

private:
    // What a copy made ahead came to.
    enum Prepared : int {
        kReady,
        kUnsafeName,
        kNoSource,
        kNoFolder,
        kBadSource,
        kCannotWrite,
        kNoSpace,
        kWrongMd5
    };
    struct Paths {
        std::wstring src;
        std::wstring dst;
        std::wstring partial;  // the checked copy beside dst, renamed over it in list order
        std::wstring folder;   // dst's folder
        std::vector<std::filesystem::path> madeFolders;  // by the copy ahead, deepest first
    };

    // Installs the first pending file and arranges the next turn. Owning thread.
    void handleNext();
    // Returns whether f now lies at its place in the client folder with its MD5. Does I/O.
    bool install(const FileInfo& f);
    // Copies file `index` beside its target under a name of its own and checks the copy.
    // Does I/O; any thread.
    Prepared prepare(size_t index, const std::atomic<bool>& stopping) const;
    // Makes the folder of file `index` and notes which folders it made. Does I/O; any thread.
    bool makeFolder(size_t index) const;
    // Stops the work ahead and removes the copies it made past the file being installed.
    void stopAhead();
    void fail();

    std::wstring m_srcDir;
    std::wstring m_dstDir;
    int64_t m_totalBytes = 0;
    int64_t m_copiedBytes = 0;
    FileInfoList m_files;
    Md5Checker m_md5Checker;
    std::vector<FileInfo> m_run;  // the whole list, as the work ahead indexes it
    // Per entry of m_run (none for an unsafe name); an entry's madeFolders belongs to the copy
    // ahead that prepares it until its result is out.
    mutable std::vector<std::optional<Paths>> m_paths;
    size_t m_next = 0;  // index in m_run of m_files' front
    int m_failureCode = kEngineInstallFailed;
    std::atomic<bool> m_stopping{false};  // cuts a check ahead short
    std::unique_ptr<AheadWork> m_ahead;
};

}  // namespace zu
