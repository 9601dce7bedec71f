/*
 * Wraps one Downloader for a single whole file. start builds the file's path below destDir,
 * creates the Downloader, gives it the size and transfer options, relays its finished, error, size
 * and chunk signals as this task's own, and starts it. Any earlier downloader is cancelled first,
 * and each relayed signal is dropped once the task has gone.
 */
#include "launcher/update/tasks/normal_download_task.h"

#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/transfer/downloader.h"
#include "launcher/update/transfer/manifest_path.h"

namespace zu {

NormalDownloadTask::NormalDownloadTask(HttpClient::Options transfer) : m_transferOptions(transfer) {}

NormalDownloadTask::~NormalDownloadTask() {
    // cancel does nothing when no download is running, so destroying a task that finished or never
    // started does no work.
    cancel();
}

void NormalDownloadTask::addFile(const FileInfo& f) {
    m_fileInfo = f;
}

void NormalDownloadTask::start(const std::wstring& destDir) {
    spdlog::debug("start, destDir:{}", wideToUtf8(destDir));
    // A repeated start abandons the previous downloader, handing it to DeleteLater, before a new
    // one is built.
    cancel();
    const std::optional<std::wstring> path = manifestFilePath(destDir, m_fileInfo.file);
    if (!path) {
        spdlog::critical("unsafe file name {}", m_fileInfo.file);
        // An unsafe name is reported as a write error, not a network error.
        error.Emit(kEngineCannotWrite, "");
        return;
    }
    const std::string url = m_fileInfo.downloadUrl();
    try {
        // The Downloader constructor may throw std::system_error; start then ends with a network
        // error and m_downloader stays null.
        m_downloader = new Downloader(url, *path);
    } catch (const std::system_error& e) {
        spdlog::critical("cannot start the download of {}: {}", url, e.what());
        error.Emit(kEngineNetworkError, e.what());
        return;
    }
    m_downloader->setFileSize(m_fileInfo.fileSize);
    m_downloader->setTransferOptions(m_transferOptions);

    // Calls posted from the downloader's thread may arrive after this task has gone.
    const auto alive = LifeToken();
    winSignal::Connect(
        m_downloader, &Downloader::finished, this,
        [this, alive] {
            if (!alive.expired())
                finished.Emit();
        },
        winSignal::AutoConnection);
    winSignal::Connect(
        m_downloader, &Downloader::error, this,
        [this, alive, url](int code, const std::string& text) {
            if (alive.expired())
                return;
            spdlog::debug("http error, code:{},msg{},url:{}", code, text, url);
            error.Emit(code, text);
        },
        winSignal::AutoConnection);
    winSignal::Connect(
        m_downloader, &Downloader::sizeReceived, this,
        [this, alive](long long size, long long resumedFrom) {
            if (alive.expired())
                return;
            sizeLearned.Emit(size);
            // For example, a transfer resumed at 4 MiB of a 10 MiB file credits those 4 MiB once,
            // right after sizeLearned(10 MiB).
            if (resumedFrom > 0)
                progress.Emit(resumedFrom);  // nobody could credit it before the size was known
        },
        winSignal::AutoConnection);
    winSignal::Connect(
        m_downloader, &Downloader::chunkReceived, this,
        [this, alive](long long bytes) {
            if (!alive.expired())
                progress.Emit(bytes);
        },
        winSignal::AutoConnection);
    m_downloader->start();
}

void NormalDownloadTask::cancel() {
    if (!m_downloader)
        return;
    m_downloader->cancel();
    m_downloader->DeleteLater();
    // Nulling the pointer makes a repeated cancel do nothing.
    m_downloader = nullptr;
}

}  // namespace zu
