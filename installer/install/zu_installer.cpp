/*
 * Gives the install dialog one shared worker, forwards its callbacks and starts each run on a
 * detached thread that holds its own reference to that worker. A process-wide count of live runs,
 * kept under its own mutex, lets WaitForRunsToEnd block until every thread has let go of its
 * worker. The other methods answer the dialog directly: the registered installation, the default
 * folder, free space, whether the game runs, and starting the installed launcher.
 */
#include "installer/install/zu_installer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "installer/core/app_config.h"
#include "installer/core/file_util.h"
#include "installer/core/log.h"
#include "installer/core/util.h"
#include "installer/install/install_registration.h"
#include "platform/process.h"

namespace zu::installer {

namespace {

// Runs still going, across facades. Never destroyed: a detached run may announce its end while
// the process is already running its exit handlers.
struct Runs {
    std::mutex mutex;
    std::condition_variable ended;
    // Runs started and not yet announced ended, by any facade; read and written only under
    // `mutex`.
    int active = 0;
};

Runs& runs() {
    static Runs* const state = new Runs;
    return *state;
}

}  // namespace

ZuInstaller::ZuInstaller() : m_worker(std::make_shared<ZuInstallWorker>()) {}

// Clearing first means a run still going finds no callback to call, since the worker copies each
// one under its lock before calling it.
ZuInstaller::~ZuInstaller() {
    if (m_worker)
        m_worker->ClearCallbacks();
    m_worker.reset();
    m_installedInfoListener = nullptr;
}

void ZuInstaller::SetProgressCallback(ZuInstallWorker::ProgressCallback callback) {
    if (m_worker)
        m_worker->SetProgressCallback(std::move(callback));
}

void ZuInstaller::SetFinishCallback(ZuInstallWorker::FinishCallback callback) {
    if (m_worker)
        m_worker->SetFinishCallback(std::move(callback));
}

void ZuInstaller::SetErrorCallback(ZuInstallWorker::ErrorCallback callback) {
    if (m_worker)
        m_worker->SetErrorCallback(std::move(callback));
}

void ZuInstaller::SetInstalledInfoListener(InstalledInfoListener listener) {
    m_installedInfoListener = std::move(listener);
}

void ZuInstaller::StartInstall(const std::wstring& installFolder) {
    if (!m_worker)
        return;
    // The thread owns a reference: the worker outlives the facade while the run needs it.
    {
        std::lock_guard<std::mutex> lock(runs().mutex);
        // Counted before the thread exists, so a WaitForRunsToEnd right after StartInstall cannot
        // see zero before the run begins.
        ++runs().active;
    }
    std::thread([worker = m_worker, folder = installFolder]() mutable {
        try {
            worker->RunInstall(folder);
        } catch (...) {
            ZU_LOG_ERROR << "The install run ended with an exception";
        }
        worker.reset();  // released before the end is announced, so a waiter finds nothing left
        std::lock_guard<std::mutex> lock(runs().mutex);
        if (--runs().active == 0)
            runs().ended.notify_all();
    }).detach();
}

void ZuInstaller::WaitForRunsToEnd() {
    std::unique_lock<std::mutex> lock(runs().mutex);
    // The predicate returns at once when no run is active and guards against spurious wakeups.
    runs().ended.wait(lock, [] { return runs().active == 0; });
}

bool ZuInstaller::QueryInstalledInfo() {
    // The listener hears the result even when nothing is found.
    const InstalledInfo info = ReadInstalledInfo();
    if (m_installedInfoListener)
        m_installedInfoListener(info.found, info.version, info.installDir);
    return info.found;
}

std::wstring ZuInstaller::GetDefaultInstallPath() {
    return DefaultInstallPath();
}

std::uint64_t ZuInstaller::GetFreeSpace(const std::wstring& path) {
    return zu::util::GetAvailableDiskSpace(path);
}

bool ZuInstaller::IsGameRunning() {
    const auto processes = zu::platform::snapshotProcesses();
    // A failed snapshot counts as nothing running.
    if (!processes) {
        ZU_LOG_ERROR << "CreateToolhelp32Snapshot failed.";
        return false;
    }
    const zu::AppConfig& config = zu::AppConfig::instance();
    // Compared lowercased, so "MISTHARBORTALES.EXE" matches a client name of "MistharborTales".
    const std::wstring game = zu::util::ToLower(zu::util::Utf8ToWide(config.clientName() + ".exe"));
    const std::wstring launcher = L"launcher.exe";
    const int self = zu::platform::currentProcessId();
    for (const auto& process : *processes) {
        if (process.pid == self)
            continue;
        const std::wstring name = zu::util::ToLower(zu::util::Utf8ToWide(process.exeFileName));
        if (name == game)
            return true;
        // "launcher.exe" alone does not identify this game, so its image's product name must equal
        // the app name.
        if (name == launcher) {
            const std::wstring image = zu::util::GetProcessImagePath(process.pid);
            if (!image.empty() && zu::util::FileUtil::GetProductName(image) == config.appName())
                return true;
        }
    }
    return false;
}

void ZuInstaller::ExitAndRunApp(const std::wstring& installFolder) {
    const std::wstring path = installFolder + L"/" + kLauncherRelativePath;
    zu::platform::ShellRequest request;
    request.verb = "open";
    request.file = zu::util::WideToUtf8(path);
    const std::intptr_t code = zu::platform::shellExecute(request);
    // Codes at or below the threshold are failures; anything above counts as started.
    if (code <= zu::platform::kShellSuccessThreshold)
        ZU_LOG_ERROR << "Failed to launch application: " << path << ", error code: " << code;
}

}  // namespace zu::installer
