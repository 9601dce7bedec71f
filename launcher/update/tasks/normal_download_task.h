#pragma once
// Downloads one whole ("src") file through a resumable Downloader. Its MD5 is checked when
// the copy task installs it.
#include <string>

#include "launcher/update/transfer/file_info.h"
#include "launcher/update/transfer/http_client.h"
#include "launcher/update/tasks/i_download_task.h"

namespace zu {

class Downloader;

class NormalDownloadTask : public IDownloadTask {
public:
    // `transfer` sets the limits of the file's transfers (the product's values by default).
    // Belongs to the constructing loop thread.
    explicit NormalDownloadTask(HttpClient::Options transfer = {});
    // Cancels a running download.
    ~NormalDownloadTask() override;

    // Takes f as the task's file (a later call replaces it). No I/O; owning thread.
    void addFile(const FileInfo& f) override;
    // Starts (or restarts) the download of the file below destDir. Owning thread.
    void start(const std::wstring& destDir) override;
    // Stops the download; its data file and record stay for the next attempt. Owning thread.
    void cancel() override;

private:
    Downloader* m_downloader = nullptr;
    FileInfo m_fileInfo;
    HttpClient::Options m_transferOptions;
};

}  // namespace zu
