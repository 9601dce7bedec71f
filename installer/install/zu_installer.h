#pragma once
// The install dialog's handle on an installation: starts runs of its worker on threads of their
// own, answers what is installed and where to install, whether the game runs, how much space is
// free, and starts the installed launcher.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "installer/install/zu_install_worker.h"

namespace zu::installer {

class ZuInstaller {
public:
    using InstalledInfoListener =
        std::function<void(bool found, const std::wstring& version, const std::wstring& installDir)>;

    ZuInstaller();
    // Safe during a run: the run's thread holds the worker, and the callbacks are dropped first, so
    // nothing reaches the wizard after it is gone.
    ~ZuInstaller();
    ZuInstaller(const ZuInstaller&) = delete;
    ZuInstaller& operator=(const ZuInstaller&) = delete;

    // Set before StartInstall. Wizard thread.
    void SetProgressCallback(ZuInstallWorker::ProgressCallback callback);
    void SetFinishCallback(ZuInstallWorker::FinishCallback callback);
    void SetErrorCallback(ZuInstallWorker::ErrorCallback callback);
    void SetInstalledInfoListener(InstalledInfoListener listener);

    // Starts a run on a new detached thread and returns at once. Wizard thread.
    void StartInstall(const std::wstring& installFolder);
    // Looks up the installed copy and tells the listener. Does I/O; wizard thread.
    bool QueryInstalledInfo();
    // The folder proposed to the user. Does I/O; wizard thread.
    std::wstring GetDefaultInstallPath();
    // Bytes the user may still write where `path` lies; 0 when unknown. Does I/O.
    std::uint64_t GetFreeSpace(const std::wstring& path);

    // True when the game, or a launcher of this game (by its product name), runs. Does I/O.
    static bool IsGameRunning();
    // Starts the installed launcher; a failure is logged. Does I/O.
    static void ExitAndRunApp(const std::wstring& installFolder);
    // Blocks until no run started by any facade is still going (the wizard may close during one,
    // and the host must not end the process under it). Any thread but a run's own.
    static void WaitForRunsToEnd();

    // The worker (tests set its plug-in folder, and watch it outlive the facade during a run).
    const std::shared_ptr<ZuInstallWorker>& worker() const { return m_worker; }

private:
    std::shared_ptr<ZuInstallWorker> m_worker;
    InstalledInfoListener m_installedInfoListener;
};

}  // namespace zu::installer
