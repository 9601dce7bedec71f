#include "launcher/update/tasks/zu_copy_file_task.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "launcher/foundation/winsignal/event_loop.h"
#include "launcher/update/transfer/manifest_path.h"

namespace zu {

namespace fs = std::filesystem;

namespace {

std::string text(const std::wstring& path) {
    return wideToUtf8(path);
}

void removeQuietly(const std::wstring& path) {
    std::error_code ec;
    fs::remove(toFsPath(path), ec);
}

}  // namespace

void ZuCopyFileTask::start(const std::wstring& srcDir, const std::wstring& dstDir, const FileInfoList& files,
                           int64_t totalBytes) {
    m_srcDir = srcDir;
    m_dstDir = dstDir;
    m_files = files;
    m_totalBytes = totalBytes;
    m_copiedBytes = 0;
    handleNext();
}

void ZuCopyFileTask::handleNext() {
    if (m_files.empty()) {
        spdlog::debug("finished");
        finished.Emit(true);
        return;
    }
    const FileInfo f = m_files.front();
    if (!install(f)) {
        fail();
        return;
    }
    fileCopied.Emit(f);
    m_files.pop_front();
    m_copiedBytes += f.fileSize;
    if (m_totalBytes > 0) {
        progress.Emit(static_cast<int>(std::min<int64_t>(m_copiedBytes * 1000 / m_totalBytes, 1000)));
    }
    // One file per loop turn, so that other work posted to this thread runs in between.
    winSignal::EventLoop::SetSingleShotTimer(0, [this, alive = LifeToken()] {
        if (!alive.expired())
            handleNext();
    });
}

bool ZuCopyFileTask::install(const FileInfo& f) {
    const std::optional<std::wstring> src = manifestFilePath(m_srcDir, f.file);
    const std::optional<std::wstring> dst = manifestFilePath(m_dstDir, f.file);
    if (!src || !dst) {
        spdlog::critical("unsafe file name {}", f.file);
        return false;
    }
    std::error_code ec;
    if (!fs::exists(toFsPath(*src), ec)) {
        spdlog::critical("{} not exist", text(*src));
        return false;
    }
    const std::wstring folder = utf8ToWide(toFsPath(*dst).parent_path().string());
    if (!fs::exists(toFsPath(folder), ec) && !createDirectoryRecursive(folder)) {
        spdlog::critical("createDirectoryRecursive {} fail", text(folder));
        return false;
    }
    // The copy is checked under a name of its own and only then renamed over the installed
    // file, so a damaged download never replaces a good file.
    const std::wstring partial = *dst + utf8ToWide(kPartialSuffix);
    if (!copyFile(*src, partial)) {
        spdlog::critical("copyFile {} to {} fail", text(*src), text(*dst));
        removeQuietly(partial);
        return false;
    }
    if (!m_md5Checker.checkByMd5(partial, f.md5)) {
        spdlog::critical("checkByMd5 {} fail", text(*dst));
        removeQuietly(partial);
        removeQuietly(*src);  // the next download fetches it again
        return false;
    }
    fs::rename(toFsPath(partial), toFsPath(*dst), ec);
    if (ec) {
        spdlog::critical("copyFile {} to {} fail: {}", text(*src), text(*dst), ec.message());
        removeQuietly(partial);
        return false;
    }
    return true;
}

void ZuCopyFileTask::fail() {
    spdlog::critical("fail");
    finished.Emit(false);
}

}  // namespace zu
