#pragma once
// The installation's record with the system: the uninstall entry under the current user (which
// the next installer and the uninstaller read), the installed copy it describes, the default
// install folder and the shortcuts to the launcher and the uninstaller. Paths are native: the
// separators of what is written are those of this system.
#include <string>

namespace zu::installer {

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\" + appNameEn.
std::wstring UninstallKeyPath();

// Relative paths inside an install folder.
inline constexpr wchar_t kLauncherRelativePath[] = L"Launcher/Launcher.exe";
inline constexpr wchar_t kUninstallerRelativePath[] = L"Launcher/uninstall.exe";

// `folder` + "/" + `relative`, every separator made this system's. Pure.
std::wstring InstallPath(const std::wstring& folder, const std::wstring& relative);

struct InstalledInfo {
    bool found = false;
    std::wstring version;
    std::wstring installDir;  // forward slashes
};

// Writes DisplayIcon, DisplayName, DisplayVersion, Publisher and UninstallString (quoted, as a
// command) for the installation in `installFolder`, all in one commit of the store. Returns 0, or
// the error number of the write the store refused (ENOSPC when its disk is full), logged; the
// entry is then as it was. Does I/O.
int WriteUninstallEntry(const std::wstring& installFolder);

// Whether every value of the uninstall entry for `installFolder` can be read back whole (as
// UTF-16 text with its NUL in ReadRegString's buffer). Pure.
bool UninstallEntryFits(const std::wstring& installFolder);

// Creates the launcher's links in the install folder, on the desktop and in the Programs menu's
// folder `appName`, and the uninstaller's link "卸载" there. Failures are logged and skipped. Does I/O.
void CreateShortcuts(const std::wstring& installFolder);

// The installed copy the uninstall entry describes: found when its version, uninstall command
// and launcher path are set and the launcher exists. Does I/O; any thread.
InstalledInfo ReadInstalledInfo();

// The install folder of an uninstall command: quotes removed, '\' made '/', and the suffix
// "/Launcher/uninstall.exe" (exact case) cut off. Pure.
std::wstring ExtractInstallDir(const std::wstring& uninstallString);

// The folder proposed for a new installation: the installed copy's folder, else
// "<program files>/<appNameEn>" ($ProgramW6432, else the shell's program-files folder); forward
// slashes; "" when no base folder is known. Does I/O; any thread.
std::wstring DefaultInstallPath();

}  // namespace zu::installer
