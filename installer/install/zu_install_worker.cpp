#include "installer/install/zu_install_worker.h"

#include "installer/core/app_config.h"
#include "installer/core/log.h"
#include "installer/core/util.h"
#include "installer/install/channel_handover.h"
#include "installer/install/install_folder.h"
#include "installer/install/install_registration.h"
#include "installer/install/zip_util.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <cerrno>

namespace zu::installer {

namespace {

// What an uninstall left in Launcher/ when its clean-up never ran: it lets the uninstaller take
// this folder as its own without an entry. A new installation is registered again.
constexpr char kRemovalMarker[] = ".uninstall_pending";

void RemoveRemovalMarker(int installFolderFd) {
    const zu::platform::UniqueFd launcher(OpenFolderBeneath(installFolderFd, "Launcher"));
    if (!launcher)
        return;
    if (::unlinkat(launcher.get(), kRemovalMarker, 0) != 0 && errno != ENOENT)
        ZU_LOG_WARN << "The removal marker stays, errno=" << errno;
}

std::wstring spaceError(std::int32_t requiredGiB) {
    return L"\u7a7a\u95f4\u4e0d\u8db3,\u8bf7\u9884\u7559\u81f3\u5c11" + std::to_wstring(requiredGiB) +
           L"GB\u7684\u5b58\u50a8\u7a7a\u95f4\u3002";
}

// A write the registry store refused: the space text when its disk is full.
std::wstring storeWriteError(int error, std::int32_t requiredGiB) {
    return error == ENOSPC || error == EDQUOT ? spaceError(requiredGiB) : kFolderErrorText;
}

std::wstring extractionError(int code, std::int32_t requiredGiB) {
    switch (code) {
        case zu::zip::kRun7zDiskFull:
            return spaceError(requiredGiB);
        case zu::zip::kRun7zNotFound:
            return L"\u89e3\u538b\u5de5\u5177\u672a\u627e\u5230,\u8bf7\u91cd\u65b0\u5b89\u88c5\u3002";
        case zu::zip::kRun7zStartFailed:
            return L"\u542f\u52a8\u89e3\u538b\u5de5\u5177\u5931\u8d25,\u8bf7\u91cd\u8bd5\u3002";
        case zu::zip::kRun7zFailed:
            return L"\u89e3\u538b\u5931\u8d25,"
                   L"\u8bf7\u68c0\u67e5\u5b89\u88c5\u5305\u662f\u5426\u635f\u574f\u3002";
        default:
            return L"\u5b89\u88c5\u542f\u52a8\u5931\u8d25,\u8bf7\u91cd\u8bd5\u3002";
    }
}

}  // namespace

void ZuInstallWorker::SetProgressCallback(ProgressCallback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = std::move(callback);
}

void ZuInstallWorker::SetFinishCallback(FinishCallback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finish = std::move(callback);
}

void ZuInstallWorker::SetErrorCallback(ErrorCallback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error = std::move(callback);
}

void ZuInstallWorker::ClearCallbacks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = nullptr;
    m_finish = nullptr;
    m_error = nullptr;
}

void ZuInstallWorker::SetPluginFolder(std::wstring folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pluginFolder = std::move(folder);
}

std::wstring ZuInstallWorker::pluginFolder() const {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pluginFolder.empty())
            return m_pluginFolder;
    }
    return zu::util::GetModuleDirectory(zu::util::GetCurrentModule());
}

void ZuInstallWorker::progress(int percent, const std::wstring& text) {
    ProgressCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_progress;
    }
    if (callback)
        callback(percent, text);
}

void ZuInstallWorker::finish() {
    FinishCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_finish;
    }
    if (callback)
        callback();
}

void ZuInstallWorker::error(const std::wstring& message) {
    ZU_LOG_ERROR << "Install failed: " << message;
    ErrorCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_error;
    }
    if (callback)
        callback(message);
}

void ZuInstallWorker::RunInstall(const std::wstring& installFolder) {
    // A share, a device form, a relative path or a name the system forbids can never be the
    // folder, whatever space its drive reports.
    if (!zu::util::IsLocalAbsoluteFolder(installFolder)) {
        error(kFolderErrorText);
        return;
    }
    const zu::AppConfig& config = zu::AppConfig::instance();
    // Free space on the folder's drive must exceed the configured requirement.
    const std::int32_t requiredGiB = config.spaceRequire();
    const std::uint64_t required = static_cast<std::uint64_t>(std::max(requiredGiB, 0)) << 30;
    const std::uint64_t available = zu::util::GetAvailableDiskSpace(installFolder);
    if (available <= required) {
        error(spaceError(requiredGiB));
        return;
    }
    // The install folder: a path the uninstall entry can give back whole, made when missing,
    // then opened once; a file in its place is no folder.
    const bool exists = zu::util::PathExists(installFolder);
    if (!UninstallEntryFits(installFolder) || (exists && !zu::util::IsDirectory(installFolder)) ||
        (!exists && !zu::util::CreateDirectories(installFolder))) {
        error(kFolderErrorText);
        return;
    }
    const std::unique_ptr<InstallFolder> target = InstallFolder::Open(installFolder);
    // The package is unpacked into a staging folder of this run, so an installation already
    // there stays as it is until the whole package is out and holds the launcher.
    if (target)
        target->RecoverStaleStaging();
    if (!target || !target->CreateStaging()) {
        ZU_LOG_ERROR << "No staging folder in " << installFolder << ", errno=" << errno;
        error(kFolderErrorText);
        return;
    }
    const std::wstring folder = pluginFolder();
    const std::wstring separator =
        !folder.empty() && (folder.back() == L'/' || folder.back() == L'\\') ? L"" : L"/";
    const std::wstring sevenZip = folder.empty() ? L"" : folder + separator + L"7z.exe";
    const std::wstring package = folder + separator + L"data/data.zip";
    int code = zu::zip::ZipUtil::Run7zIn(
        sevenZip, package, target->stagingFd(),
        [this](int percent, const std::wstring& file) { progress(static_cast<int>(percent * 0.95), file); });
    if (code == zu::zip::kRun7zOk && !target->StagingHoldsFile(zu::util::WideToUtf8(kLauncherRelativePath))) {
        ZU_LOG_ERROR << "The package holds no launcher";
        code = zu::zip::kRun7zFailed;
    }
    if (code != zu::zip::kRun7zOk) {
        target->RemoveStaging();
        error(extractionError(code, requiredGiB));
        return;
    }
    // Moved into place whole or not at all. What follows names the folder by its path, which
    // must still lead there.
    const int moveError = target->MoveStagingIn();
    target->RemoveStaging();
    if (moveError != 0 || !target->IsAt(installFolder)) {
        error(kFolderErrorText);
        return;
    }
    // The uninstall entry and every local user's access to the folder: without the entry the
    // game's own uninstaller cannot remove it, without the access the launcher cannot update it,
    // so a write the store refuses ends the run with its cause. The shortcuts and the tracking id
    // below are logged when they fail and never stop the run.
    progress(95, L"\u6b63\u5728\u5411\u7cfb\u7edf\u6ce8\u518c...");  // 正在向系统注册...
    if (const int failure = WriteUninstallEntry(installFolder); failure != 0) {
        error(storeWriteError(failure, requiredGiB));
        return;
    }
    // Only now: until the entry names the folder, the mark lets the uninstaller remove it.
    RemoveRemovalMarker(target->fd());
    if (!zu::util::GrantUsersFullAccess(zu::util::WideToUtf8(installFolder))) {
        const int failure = errno;
        ZU_LOG_ERROR << "Cannot grant the users access to " << installFolder << ", errno=" << failure;
        error(storeWriteError(failure, requiredGiB));
        return;
    }
    CreateShortcuts(installFolder);
    // The launcher's hand-over files: the channel file and the tracking id.
    progress(99, L"\u6b63\u5728\u5b89\u88c5\u8fd0\u884c\u73af\u5883...");  // 正在安装运行环境...
    // The launcher cannot tell its channel without the channel file: no finish without it.
    if (!AdjustChannelInfo(target->fd())) {
        error(kFolderErrorText);
        return;
    }
    WriteTrackingId(target->fd());
    finish();
}

int ZuInstallWorker::WriteUninstallEntry(const std::wstring& installFolder) {
    return zu::installer::WriteUninstallEntry(installFolder);
}

void ZuInstallWorker::CreateShortcuts(const std::wstring& installFolder) {
    zu::installer::CreateShortcuts(installFolder);
}

bool ZuInstallWorker::AdjustChannelInfo(int installFolderFd) {
    return zu::installer::AdjustChannelInfo(installFolderFd);
}

void ZuInstallWorker::WriteTrackingId(int installFolderFd) {
    zu::installer::WriteTrackingId(installFolderFd, ExtractTrackingIdFromInstallerName(),
                                   zu::AppConfig::instance().clientName());
}

}  // namespace zu::installer
