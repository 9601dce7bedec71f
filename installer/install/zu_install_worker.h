#pragma once
// One installation: free-space check, install folder, extraction of "data/data.zip" with 7-Zip
// into a staging folder and the move into place, registration, shortcuts, the access grant, the
// channel file and the tracking id. It reports through three callbacks, all called on the
// install thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zu::installer {

// The error of an install folder that cannot be made or written in: 创建文件失败，请检查安装目录后重试。
inline constexpr wchar_t kFolderErrorText[] =
    L"\u521b\u5efa\u6587\u4ef6\u5931\u8d25\uff0c\u8bf7\u68c0\u67e5\u5b89\u88c5\u76ee\u5f55\u540e\u91cd\u8bd5"
    L"\u3002";

class ZuInstallWorker {
public:
    using ProgressCallback = std::function<void(int percent, const std::wstring& text)>;
    using FinishCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const std::wstring& message)>;

    // Callbacks are set before a run starts; clearing them (nullptr) stops further calls. Any thread.
    void SetProgressCallback(ProgressCallback callback);
    void SetFinishCallback(FinishCallback callback);
    void SetErrorCallback(ErrorCallback callback);
    // Drops all three at once (the wizard is going away). Any thread.
    void ClearCallbacks();

    // Where "7z.exe" and "data/data.zip" are looked for; by default the plug-in's own folder.
    void SetPluginFolder(std::wstring folder);

    // Runs the installation into `installFolder`, reporting either finish or one error (or
    // neither when that callback is not set). Blocking I/O; the install thread.
    void RunInstall(const std::wstring& installFolder);

    // 0, or the error number of the store's refusal (see zu::installer::WriteUninstallEntry).
    int WriteUninstallEntry(const std::wstring& installFolder);
    void CreateShortcuts(const std::wstring& installFolder);
    // The launcher's hand-over files, written into the install folder open at `installFolderFd`
    // without following a link below it; false when the channel file was due and could not be
    // written. Does I/O; the install thread.
    bool AdjustChannelInfo(int installFolderFd);
    void WriteTrackingId(int installFolderFd);

private:
    void progress(int percent, const std::wstring& text);
    void finish();
    void error(const std::wstring& message);
    std::wstring pluginFolder() const;

    mutable std::mutex m_mutex;  // guards the callbacks and the plug-in folder, never held in a call
    ProgressCallback m_progress;
    FinishCallback m_finish;
    ErrorCallback m_error;
    std::wstring m_pluginFolder;
};

}  // namespace zu::installer
