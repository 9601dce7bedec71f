#pragma once
// What the download scheduler drives: one unit of download (a whole file, or the members of
// one packed blob) that lives on the scheduler's loop thread.
#include <string>

#include "launcher/foundation/winsignal/object.h"
#include "launcher/foundation/winsignal/signal.h"
#include "launcher/update/transfer/file_info.h"

class IDownloadTask : public winSignal::Object {
public:
    // Release tasks with DeleteLater: signals of their transfers may still be queued.
    ~IDownloadTask() override = default;

    // Adds a file to the task before start. No I/O; owning thread.
    virtual void addFile(const zu::FileInfo& file) = 0;
    // Starts downloading into destDir; results come as the signals below, on the owning
    // thread. Does I/O; owning thread.
    virtual void start(const std::wstring& destDir) = 0;
    // Stops the task; no signal follows. Owning thread.
    virtual void cancel() = 0;

    winSignal::Signal<> finished;                      // nothing left to do
    winSignal::Signal<int, const std::string&> error;  // engine error code and a text
    winSignal::Signal<long long> progress;             // this many more bytes are done
    winSignal::Signal<long long> sizeLearned;          // bytes of a file listed without a size
};
