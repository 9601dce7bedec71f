/*
 * Builds, writes and reads back the installation's uninstall entry under the current user's
 * uninstall key, proposes the default install folder and creates the launcher and uninstaller
 * shortcuts. Paths are joined and given forward slashes through InstallPath, and the uninstall
 * command quotes the uninstaller's path. WriteUninstallEntry writes the five values that
 * ReadInstalledInfo reads back. ExtractInstallDir recovers the install folder from the stored
 * command. DefaultInstallPath prefers that folder and falls back to a program-files base only when
 * it is empty.
 */
#include "installer/install/install_registration.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "installer/core/app_config.h"
#include "installer/core/file_util.h"
#include "installer/core/log.h"
#include "installer/core/util.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace zu::installer {

namespace {

constexpr wchar_t kFallbackPublisher[] = L"Morvel Network";
constexpr wchar_t kUninstallLinkName[] = L"\u5378\u8f7d";  // 卸载

// Turns every backslash into a forward slash and leaves forward slashes alone, so mixed input such
// as "D:\Games/X" becomes "D:/Games/X".
std::wstring nativeSeparators(std::wstring path) {
    return zu::util::ReplaceAll(std::move(path), L"\\", L"/");
}

// The uninstall command: quoted, so a folder with spaces starts the uninstaller and not a prefix
// of it.
std::wstring uninstallCommand(const std::wstring& installFolder) {
    return L"\"" + InstallPath(installFolder, kUninstallerRelativePath) + L"\"";
}

}  // namespace

// The path is relative to a hive. Writer and reader both use it under the current user, so the
// config's English app name must be the same when the entry is written and when it is read.
std::wstring UninstallKeyPath() {
    return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
           zu::util::Utf8ToWide(zu::AppConfig::instance().appNameEn());
}

std::wstring InstallPath(const std::wstring& folder, const std::wstring& relative) {
    return nativeSeparators(folder + L"/" + relative);
}

bool UninstallEntryFits(const std::wstring& installFolder) {
    // The command is the longest value that holds the folder.
    const size_t units = zu::platform::wideToUtf16(uninstallCommand(installFolder)).size() + 1;
    // Each UTF-16 unit takes two bytes, and the +1 counts the terminating NUL. For the folder
    // "D:/G" the quoted command is 29 units, so 30 units, or 60 bytes, must fit
    // kRegStringBufferBytes.
    return units * 2 <= zu::util::kRegStringBufferBytes;
}

int WriteUninstallEntry(const std::wstring& installFolder) {
    const zu::AppConfig& config = zu::AppConfig::instance();
    const std::string key = zu::util::WideToUtf8(UninstallKeyPath());
    const std::wstring launcher = InstallPath(installFolder, kLauncherRelativePath);
    // The publisher comes from the launcher file itself, so the launcher must already be in place.
    // An empty result, including one from a file without that text, selects the fallback.
    std::wstring publisher = zu::util::FileUtil::GetLegalCopyright(launcher);
    if (publisher.empty())
        publisher = kFallbackPublisher;
    using zu::platform::RegistryEdit;
    std::vector<RegistryEdit> edits;
    // Each call only queues one UTF-8 string value under the same key. Nothing reaches the store
    // until the whole list is applied.
    const auto value = [&](const char* name, const std::wstring& text) {
        edits.push_back({RegistryEdit::Kind::SetValue,
                         key,
                         {name, zu::platform::RegistryType::String,
                          zu::platform::registryStringData(zu::util::WideToUtf8(text))}});
    };
    value("DisplayIcon", launcher);
    value("DisplayName", config.appName());
    value("DisplayVersion", zu::util::Utf8ToWide(config.appVersion()));
    value("Publisher", publisher);
    value("UninstallString", uninstallCommand(installFolder));
    // One commit: the entry is there whole, or an earlier one stays as it was.
    if (zu::platform::Registry::fromEnvironment().apply(zu::platform::RegistryHive::CurrentUser, edits) ==
        zu::platform::RegistryStatus::Ok)
        return 0;
    // errno is taken right after the failed apply and before logging, which can itself change it.
    const int error = errno;
    ZU_LOG_ERROR << "WriteUninstallEntry: cannot write the uninstall entry, errno=" << error;
    return error;
}

void CreateShortcuts(const std::wstring& installFolder) {
    const std::wstring appName = zu::AppConfig::instance().appName();
    const std::wstring launcher = InstallPath(installFolder, kLauncherRelativePath);
    const std::wstring uninstaller = InstallPath(installFolder, kUninstallerRelativePath);
    const auto link = [](const std::wstring& target, const std::wstring& file) {
        zu::util::CreateShortcutImpl(target, file, L"", L"", L"", 0);
    };
    // Only this link's path goes through nativeSeparators. The desktop and menu links are joined
    // onto the shell's paths as they are returned.
    link(launcher, nativeSeparators(installFolder + L"/" + appName + L".lnk"));
    // An empty special-folder path skips that link. The desktop folder is created first, so a
    // missing one does not stop the link.
    if (const std::wstring desktop = zu::util::GetSpecialFolderPath(zu::util::kCsidlDesktop);
        !desktop.empty()) {
        zu::util::CreateDirectories(desktop);
        link(launcher, desktop + L"/" + appName + L".lnk");
    }
    if (const std::wstring programs = zu::util::GetSpecialFolderPath(zu::util::kCsidlPrograms);
        !programs.empty()) {
        const std::wstring folder = programs + L"/" + appName;
        // The menu folder named after the app holds both the launcher's link and the
        // uninstaller's.
        if (!zu::util::PathExists(folder))
            zu::util::CreateDirectories(folder);
        link(launcher, folder + L"/" + appName + L".lnk");
        link(uninstaller, folder + L"/" + kUninstallLinkName + L".lnk");
    }
}

std::wstring ExtractInstallDir(const std::wstring& uninstallString) {
    std::wstring text = zu::util::TrimWhitespace(uninstallString);
    // Only a leading quote is handled. The text runs to the next quote, or to the end when there
    // is none, and anything after the closing quote is dropped.
    if (text.size() >= 2 && text.front() == L'"') {
        const size_t close = text.find(L'"', 1);
        text = text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    }
    text = zu::util::ReplaceAll(std::move(text), L"\\", L"/");
    const std::wstring suffix = std::wstring(L"/") + kUninstallerRelativePath;
    // The strict > keeps a command that is only the suffix whole instead of cutting it to empty.
    // The match is case-sensitive.
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.resize(text.size() - suffix.size());
    return text;
}

// An absent value reads as "". So any missing value, or a DisplayIcon naming a file that no longer
// exists, gives the default InstalledInfo: found false and empty strings.
InstalledInfo ReadInstalledInfo() {
    const std::wstring key = UninstallKeyPath();
    const std::wstring version =
        zu::util::ReadRegString(zu::util::kHkeyCurrentUser, key, L"DisplayVersion", L"");
    const std::wstring uninstall =
        zu::util::ReadRegString(zu::util::kHkeyCurrentUser, key, L"UninstallString", L"");
    const std::wstring icon = zu::util::ReadRegString(zu::util::kHkeyCurrentUser, key, L"DisplayIcon", L"");
    InstalledInfo info;
    if (version.empty() || uninstall.empty() || icon.empty() || !zu::util::PathExists(icon))
        return info;
    info.found = true;
    info.version = version;
    info.installDir = ExtractInstallDir(uninstall);
    return info;
}

std::wstring DefaultInstallPath() {
    // An installed copy's folder wins even over ProgramW6432.
    if (const InstalledInfo installed = ReadInstalledInfo(); !installed.installDir.empty())
        return installed.installDir;
    std::wstring base;
    // ProgramW6432 counts only when it is set and non-empty.
    if (const char* programW6432 = std::getenv("ProgramW6432"); programW6432 && *programW6432)
        base = zu::util::Utf8ToWide(programW6432);
    // There is no drive C: here; the shell's program-files folder stands in for it.
    if (base.empty())
        base = zu::util::GetSpecialFolderPath(zu::util::kCsidlProgramFiles);
    base = zu::util::ReplaceAll(std::move(base), L"\\", L"/");
    if (base.empty())
        return L"";
    // Example: "C:\Program Files" has become "C:/Program Files", gains a '/', and the English app
    // name is appended.
    if (base.back() != L'/')
        base += L'/';
    return zu::util::ReplaceAll(base + zu::util::Utf8ToWide(zu::AppConfig::instance().appNameEn()), L"\\",
                                L"/");
}

}  // namespace zu::installer
