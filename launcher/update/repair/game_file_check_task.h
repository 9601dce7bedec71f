#pragma once
// Finds the damaged files of an installed client: on a loop thread of its own it checks one
// manifest file per loop turn, so calls posted to the task (such as its release) run in between.
#include <list>
#include <memory>
#include <string>

#include "launcher/foundation/md5_checker.h"
#include "launcher/foundation/winsignal/event_loop_object.h"
#include "launcher/foundation/winsignal/signal.h"
#include "launcher/update/transfer/file_info.h"

namespace zu {

class GameFileCheckTask : public winSignal::EventLoopObject {
public:
    // Starts the loop thread. Throws std::system_error when it cannot start. Any thread.
    GameFileCheckTask();
    // Release with DeleteLater: a check still under way stops at its next turn.
    ~GameFileCheckTask() override;

    // Takes the run and checks its files on the loop thread. A file is damaged when it is
    // missing, is no readable regular file, or its MD5 differs from the manifest's (case
    // ignored; the size plays no part). An entry whose name would lead outside rootDir is
    // skipped. One run per task. Any thread.
    void start(const std::wstring& rootDir, const std::list<FileInfo>& files);

    // The damaged files in manifest order; emitted once, on the loop thread.
    winSignal::Signal<const std::list<FileInfo>&> finished;
    // Per mille of the files checked, before each file (0 first, never 1000); loop thread.
    winSignal::Signal<int> progress;

private:
    // Checks the first pending file and arranges the next turn. Loop thread.
    void doSchedule();
    // Returns whether f is missing, no regular file, or differs. Does I/O without blocking on
    // FIFOs or devices; loop thread.
    bool isDamaged(const FileInfo& f) const;

    int m_totalCount = 0;
    std::wstring m_rootDir;
    std::list<FileInfo> m_pendingFiles;
    std::list<FileInfo> m_damagedFiles;
    std::unique_ptr<Md5Checker> m_md5Checker;
    // Expires with this class's part of the object: the loop base runs the calls still queued
    // while it is being destroyed, when the base's own life token is still alive.
    std::shared_ptr<bool> m_turnToken = std::make_shared<bool>(true);
};

}  // namespace zu
