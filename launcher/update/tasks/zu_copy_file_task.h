#pragma once
// Installs downloaded files: copies each file of a list from the download folder into the
// client folder, one file per turn of the owning thread's event loop, and checks the MD5 of
// every copy before it takes the place of the installed file.
#include <cstdint>
#include <string>

#include "launcher/foundation/md5_checker.h"
#include "launcher/foundation/winsignal/object.h"
#include "launcher/foundation/winsignal/signal.h"
#include "launcher/update/transfer/file_info.h"

namespace zu {

class ZuCopyFileTask : public winSignal::Object {
public:
    // Suffix of the temporary copy beside its target, renamed over the target once checked.
    static constexpr const char* kPartialSuffix = ".zucopy";

    // Belongs to the constructing thread, which must run a winSignal loop.
    ZuCopyFileTask() = default;
    ~ZuCopyFileTask() override = default;

    // Stores the run and copies the first file at once, the rest on later loop turns. One run
    // per object; signals are emitted on the owning thread. Does I/O; owning thread only.
    void start(const std::wstring& srcDir, const std::wstring& dstDir, const FileInfoList& files,
               int64_t totalBytes);

    winSignal::Signal<int> progress;                // per mille of totalBytes copied so far
    winSignal::Signal<bool> finished;               // true: every file installed
    winSignal::Signal<const FileInfo&> fileCopied;  // installed, with the right MD5

private:
    // Copies the first pending file and arranges the next turn. Owning thread.
    void handleNext();
    // Returns whether f now lies at its place in the client folder with its MD5. Does I/O.
    bool install(const FileInfo& f);
    void fail();

    std::wstring m_srcDir;
    std::wstring m_dstDir;
    int64_t m_totalBytes = 0;
    int64_t m_copiedBytes = 0;
    FileInfoList m_files;
    Md5Checker m_md5Checker;
};

}  // namespace zu
