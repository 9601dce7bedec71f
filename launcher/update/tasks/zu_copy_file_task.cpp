#include "launcher/update/tasks/zu_copy_file_task.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

ZuCopyFileTask::ZuCopyFileTask()
    : m_md5Checker([this](int fd, char* buffer, std::size_t size) -> long {
          if (m_stopping.load(std::memory_order_relaxed))
              return -1;  // the copy is not installed any more: stop reading it
          for (;;) {
              const ssize_t n = ::read(fd, buffer, size);
              if (n >= 0 || errno != EINTR)
                  return static_cast<long>(n);
          }
      }) {}

ZuCopyFileTask::~ZuCopyFileTask() {
    stopAhead();
}

void ZuCopyFileTask::start(const std::wstring& srcDir, const std::wstring& dstDir, const FileInfoList& files,
                           int64_t totalBytes) {
    stopAhead();
    m_srcDir = srcDir;
    m_dstDir = dstDir;
    m_files = files;
    m_totalBytes = totalBytes;
    m_copiedBytes = 0;
    m_run.assign(files.begin(), files.end());
    m_paths.clear();
    for (const FileInfo& f : m_run) {
        const std::optional<std::wstring> src = manifestFilePath(m_srcDir, f.file);
        const std::optional<std::wstring> dst = manifestFilePath(m_dstDir, f.file);
        if (!src || !dst) {
            m_paths.emplace_back();
            continue;
        }
        m_paths.push_back(Paths{*src,
                                *dst,
                                *dst + utf8ToWide(kPartialSuffix),
                                utf8ToWide(toFsPath(*dst).parent_path().string()),
                                {}});
    }
    m_next = 0;
    m_failureCode = kEngineInstallFailed;
    m_stopping = false;
    m_ahead = std::make_unique<AheadWork>(
        m_run.size(),
        [this](size_t index, const std::atomic<bool>& stopping) { return prepare(index, stopping); });
    handleNext();
}

void ZuCopyFileTask::handleNext() {
    if (m_files.empty()) {
        m_ahead.reset();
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
    ++m_next;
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

ZuCopyFileTask::Prepared ZuCopyFileTask::prepare(size_t index, const std::atomic<bool>& stopping) const {
    if (stopping)
        return kBadSource;  // never installed: nothing to make
    const std::optional<Paths>& paths = m_paths[index];
    if (!paths)
        return kUnsafeName;
    std::error_code ec;
    if (!fs::exists(toFsPath(paths->src), ec))
        return kNoSource;
    if (!makeFolder(index))
        return kNoFolder;
    // The copy is checked under a name of its own and only renamed over the installed file
    // when its turn comes, so a damaged download never replaces a good file.
    int copyError = 0;
    CopyFailure failedAt = CopyFailure::None;
    if (!copyFile(paths->src, paths->partial, &copyError, &failedAt)) {
        removeQuietly(paths->partial);
        if (failedAt == CopyFailure::Source)
            return kBadSource;
        return writeFailureCode(copyError) == kEngineNoSpace ? kNoSpace : kCannotWrite;
    }
    if (!m_md5Checker.checkByMd5(paths->partial, m_run[index].md5)) {
        removeQuietly(paths->partial);
        return kWrongMd5;
    }
    return kReady;
}

bool ZuCopyFileTask::makeFolder(size_t index) const {
    Paths& paths = *m_paths[index];
    std::error_code ec;
    const fs::path folder = toFsPath(paths.folder);
    if (fs::is_directory(folder, ec))
        return true;
    // The folders this copy makes, so that a run that stops before installing it can remove
    // them; another copy ahead may make the same ones at the same time.
    for (fs::path missing = folder; !missing.empty() && !fs::exists(missing, ec);
         missing = missing.parent_path()) {
        paths.madeFolders.push_back(missing);
        if (missing == missing.parent_path())
            break;
    }
    return createDirectoryRecursive(paths.folder) || fs::is_directory(folder, ec);
}

bool ZuCopyFileTask::install(const FileInfo& f) {
    const std::optional<Paths>& paths = m_paths[m_next];
    switch (m_ahead->result(m_next)) {
        case kReady:
            break;
        case kUnsafeName:
            spdlog::critical("unsafe file name {}", f.file);
            return false;
        case kNoSource:
            spdlog::critical("{} not exist", text(paths->src));
            return false;
        case kNoFolder:
            spdlog::critical("createDirectoryRecursive {} fail", text(paths->folder));
            m_failureCode = kEngineCannotWrite;
            return false;
        case kBadSource:
            spdlog::critical("copyFile {} to {} fail: the download cannot be read", text(paths->src),
                             text(paths->dst));
            return false;
        case kCannotWrite:
            spdlog::critical("copyFile {} to {} fail", text(paths->src), text(paths->dst));
            m_failureCode = kEngineCannotWrite;
            return false;
        case kNoSpace:
            spdlog::critical("copyFile {} to {} fail: no space left", text(paths->src), text(paths->dst));
            m_failureCode = kEngineNoSpace;
            return false;
        case kWrongMd5:
        default:
            spdlog::critical("checkByMd5 {} fail", text(paths->dst));
            removeQuietly(paths->src);  // the next download fetches it again
            return false;
    }
    std::error_code ec;
    // A folder standing at the file's path would refuse the rename on every try: it goes
    // first, with what it holds; remove_all takes links inside it as links, never their targets.
    // A link at the path needs nothing: the rename replaces the link itself.
    if (fs::symlink_status(toFsPath(paths->dst), ec).type() == fs::file_type::directory) {
        fs::remove_all(toFsPath(paths->dst), ec);
        if (ec) {
            spdlog::critical("cannot remove folder {} where a file belongs: {}", text(paths->dst),
                             ec.message());
            removeQuietly(paths->partial);
            m_failureCode = kEngineCannotWrite;
            return false;
        }
    }
    fs::rename(toFsPath(paths->partial), toFsPath(paths->dst), ec);
    if (ec) {
        spdlog::critical("copyFile {} to {} fail: {}", text(paths->src), text(paths->dst), ec.message());
        removeQuietly(paths->partial);
        m_failureCode = writeFailureCode(ec.value(), kEngineCannotWrite);
        return false;
    }
    return true;
}

void ZuCopyFileTask::stopAhead() {
    if (!m_ahead)
        return;
    m_stopping = true;
    m_ahead->stop();
    // Copies made for files after the one that stopped the run are not installed, and the
    // folders made for them go again unless something else lies in them by now.
    std::vector<fs::path> made;
    for (size_t i = m_next; i < m_run.size(); ++i) {
        if (!m_ahead->resultIfDone(i) || !m_paths[i])
            continue;
        removeQuietly(m_paths[i]->partial);
        made.insert(made.end(), m_paths[i]->madeFolders.begin(), m_paths[i]->madeFolders.end());
    }
    m_ahead.reset();
    // Deepest first, so a folder is empty when its turn comes.
    std::sort(made.begin(), made.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    for (const fs::path& folder : made) {
        std::error_code ec;
        fs::remove(folder, ec);  // only an empty folder goes
    }
}

void ZuCopyFileTask::fail() {
    stopAhead();
    spdlog::critical("fail");
    finished.Emit(false);
}

}  // namespace zu
