/*
 * Runs the client file check one file per loop turn on the task's own loop thread. start posts the
 * run there, doSchedule checks the front pending file and queues itself again with a zero-delay
 * timer, and isDamaged judges each file by its status and then its MD5. Each posted closure holds
 * a weak pointer to m_turnToken, so a turn still queued when the task is destroyed does nothing.
 * finished is emitted once, when the pending list is empty.
 */
#include "launcher/update/repair/game_file_check_task.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "launcher/foundation/winsignal/event_loop.h"
#include "launcher/update/transfer/manifest_path.h"

namespace zu {

namespace fs = std::filesystem;

GameFileCheckTask::GameFileCheckTask() : m_md5Checker(std::make_unique<Md5Checker>()) {}

GameFileCheckTask::~GameFileCheckTask() = default;

void GameFileCheckTask::start(const std::wstring& rootDir, const std::list<FileInfo>& files) {
    spdlog::debug("start");
    InvokeMethod(
        [this, alive = std::weak_ptr<bool>(m_turnToken), rootDir, files] {
            if (alive.expired())
                return;
            m_rootDir = rootDir;
            m_pendingFiles = files;
            // Fixed at the start so the progress denominator stays the same while m_pendingFiles
            // shrinks.
            m_totalCount = static_cast<int>(files.size());
            doSchedule();
        },
        winSignal::AutoConnection);
}

void GameFileCheckTask::doSchedule() {
    if (m_pendingFiles.empty()) {
        spdlog::debug("finised: to download file size:{}", m_damagedFiles.size());
        finished.Emit(m_damagedFiles);
        return;
    }
    if (m_totalCount > 0) {
        const auto remaining = static_cast<long long>(m_pendingFiles.size());
        // Emitted before the file is checked: with 8 files, before the third file remaining is 6,
        // so (8 - 6) * 1000 / 8 = 250; the last value is 875, never 1000.
        progress.Emit(static_cast<int>((m_totalCount - remaining) * 1000 / m_totalCount));
    }
    const FileInfo& f = m_pendingFiles.front();
    if (!isSafeManifestPath(f.file))
        spdlog::critical("unsafe file name skipped: {}", f.file);
    else if (isDamaged(f))
        m_damagedFiles.push_back(f);
    m_pendingFiles.pop_front();
    // A zero-delay timer rather than a loop lets calls posted to the task, such as DeleteLater,
    // run between two files.
    winSignal::EventLoop::SetSingleShotTimer(0, [this, alive = std::weak_ptr<bool>(m_turnToken)] {
        if (!alive.expired())
            doSchedule();
    });
}

bool GameFileCheckTask::isDamaged(const FileInfo& f) const {
    const std::optional<std::wstring> path = manifestFilePath(m_rootDir, f.file);
    if (!path)
        return true;
    std::error_code ec;
    const fs::file_status status = fs::status(toFsPath(*path), ec);
    // A path that does not exist counts as damaged and is logged as missing instead of going
    // through the error branch below.
    if (status.type() == fs::file_type::not_found) {
        spdlog::info("missing: {}", f.file);
        return true;
    }
    if (ec) {
        // Neither there nor absent for sure: fetching it again is the safe side.
        spdlog::warn("cannot tell whether {} exists: {}", f.file, ec.message());
        return true;
    }
    // Reading a FIFO or a device could block for ever or never end: only a regular file (also
    // behind a link) can be the manifest's file.
    if (status.type() != fs::file_type::regular) {
        spdlog::info("not a regular file: {}", f.file);
        return true;
    }
    if (!m_md5Checker->checkByMd5(*path, f.md5)) {
        spdlog::info("damaged: {}", f.file);
        return true;
    }
    return false;
}

}  // namespace zu
