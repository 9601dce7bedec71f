/*
 * Hands install data over to the installed program. AdjustChannelInfo gzips a small JSON object of
 * channel ids and writes it to Launcher/chid_info.json through WriteFileReplacing, which writes a
 * new randomly named temporary file and renames it over the target. The tracking id is read from
 * the installer's file name, "…_ua-<id>.<ext>", and written once as tid.dat into Launcher and,
 * when present, the client's plug-in folder. The path overloads open the install folder and pass
 * -1 on failure, and the fd overloads work beneath it through OpenFolderBeneath. A mutex-guarded
 * string can stand in for the installer's own path.
 */
#include "installer/install/channel_handover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "installer/core/log.h"
#include "installer/core/util.h"
#include "installer/install/install_folder.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zu::installer {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxHostPath = 259;  // the host's path must fit a 260-unit buffer with its NUL
constexpr char kChannelFile[] = "chid_info.json";
constexpr char kTemporaryEnding[] = ".tmp";

// Whether `name` is "<file>.<id>.tmp", a temporary name WriteFileReplacing makes for `file`
// (the id as NewUuidString writes it).
bool isTemporaryOf(const std::string& name, const std::string& file) {
    // For "chid_info.json" (14 chars) a match is 14 + 1 + 36 + 4 = 55 chars long. Only lowercase
    // hex fits the x positions.
    static const std::string kIdShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    const std::string ending = kTemporaryEnding;
    if (name.size() != file.size() + 1 + kIdShape.size() + ending.size() ||
        name.compare(0, file.size(), file) != 0 || name[file.size()] != '.' ||
        name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
        return false;
    for (size_t i = 0; i < kIdShape.size(); ++i) {
        const char c = name[file.size() + 1 + i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (kIdShape[i] == '-' ? c != '-' : !hex)
            return false;
    }
    return true;
}

// Removes the temporary files of `file` that a run ended before its rename left in the folder
// open at folderFd: by name, so a link there goes as itself; a folder of that name stays.
void removeLeftTemporaries(int folderFd, const std::string& file) {
    // Names are listed first and removed afterwards, so the folder is not changed while it is
    // being read.
    std::vector<std::string> names;
    ListFolderNames(folderFd, names);
    for (const std::string& name : names)
        if (isTemporaryOf(name, file) && ::unlinkat(folderFd, name.c_str(), 0) == 0)
            ZU_LOG_INFO << "Removed " << name << ", left by an earlier run";
}

}  // namespace

bool WriteFileReplacing(int folderFd, const std::string& name, const std::string& bytes) {
    // Every account may write in the folder: a temporary name it could guess, it could take
    // first. A random one is made new (a link planted there is never followed); one already
    // taken by chance is skipped.
    constexpr int kTries = 16;
    std::string temp;
    zu::platform::UniqueFd fd;
    // A new random name is tried up to 16 times, but only after EEXIST; any other open error ends
    // the write at once.
    for (int attempt = 0; attempt < kTries && !fd; ++attempt) {
        temp = name + "." + zu::util::WideToUtf8(zu::util::NewUuidString()) + kTemporaryEnding;
        fd = zu::platform::openRegularFileAt(folderFd, temp, O_WRONLY | O_CREAT | O_EXCL);
        if (!fd && errno != EEXIST)
            return false;
    }
    if (!fd)
        return false;
    // The descriptor is handed over, so the data is written out before the rename can make it
    // visible under the name.
    int error = zu::platform::writeDurably(std::move(fd), bytes);
    // Rename within one folder replaces the name in one step, so readers see either the old file
    // or the new one, never a partly written one.
    if (error == 0 && ::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) != 0) {
        error = errno;
        // An empty folder in the file's place goes by name, as a link there would; one holding
        // anything is someone's and stays.
        if (error == EISDIR && ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0) {
            ZU_LOG_WARN << "WriteFileReplacing: an empty folder stood at " << name << ", removed";
            error = ::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) == 0 ? 0 : errno;
        }
    }
    // On any failure the temporary file is removed and errno is set back to the first error, so
    // the caller logs the real cause and not the unlinkat result.
    if (error == 0)
        return true;
    ::unlinkat(folderFd, temp.c_str(), 0);
    errno = error;
    return false;
}

bool AdjustChannelInfo(const std::wstring& installFolder, const OverlayChannel& overlay) {
    ZU_LOG_INFO << "Adjusting channel info in: " << installFolder;
    const auto folder = InstallFolder::Open(installFolder);
    return AdjustChannelInfo(folder ? folder->fd() : -1, overlay);
}

// Leftover temporaries are removed before the early return, so even a run with no ids clears what
// a crashed run left behind.
bool AdjustChannelInfo(int installFolderFd, const OverlayChannel& overlay) {
    const zu::platform::UniqueFd launcher(
        installFolderFd < 0 ? -1 : OpenFolderBeneath(installFolderFd, "Launcher"));
    if (launcher)
        removeLeftTemporaries(launcher.get(), kChannelFile);
    // With neither id, the existing chid_info.json is left as it is and the call succeeds.
    if (overlay.channelId.empty() && overlay.cochannelId.empty()) {
        ZU_LOG_INFO << "No channel info to adjust.";
        return true;
    }
    // ordered_json keeps channelId before cochannelId. With only channelId "a1" the text is
    // {"channelId":"a1"}.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (!overlay.channelId.empty())
        object["channelId"] = overlay.channelId;
    if (!overlay.cochannelId.empty())
        object["cochannelId"] = overlay.cochannelId;
    std::string text;
    try {
        text = object.dump();
    } catch (const nlohmann::json::exception& e) {
        ZU_LOG_ERROR << "AdjustChannelInfo dump failed: " << e.what();
        return true;
    }
    ZU_LOG_INFO << "Channel info JSON: " << text;
    std::string compressed;
    if (!zu::util::GzipCompress(text.data(), text.size(), compressed) || compressed.empty()) {
        ZU_LOG_ERROR << "AdjustChannelInfo: compression failed, channel file left as it was";
        return true;
    }
    ZU_LOG_INFO << "Writing channel info to: Launcher/chid_info.json";
    const bool written = launcher && WriteFileReplacing(launcher.get(), kChannelFile, compressed);
    // errno is saved right after the write, before logging runs.
    const int why = errno;
    if (!written) {
        ZU_LOG_ERROR << "AdjustChannelInfo: cannot write Launcher/chid_info.json, errno=" << why;
        return false;
    }
    ZU_LOG_INFO << "Channel info written successfully.";
    return true;
}

namespace {
// Guards the path override, which the test setter writes and the extractor reads.
std::mutex g_hostPathMutex;
std::wstring g_hostPathForTesting;
}  // namespace

void SetInstallerPathForTesting(const std::wstring& hostPath) {
    std::lock_guard<std::mutex> lock(g_hostPathMutex);
    g_hostPathForTesting = hostPath;
}

// A non-empty override replaces the program's own path. The path is rejected if it is empty or
// longer than 259 UTF-16 units.
std::optional<std::string> ExtractTrackingIdFromInstallerName() {
    std::wstring host;
    {
        std::lock_guard<std::mutex> lock(g_hostPathMutex);
        host = g_hostPathForTesting;
    }
    if (host.empty())
        host = zu::util::Utf8ToWide(zu::platform::programPath());
    if (host.empty() || zu::platform::wideToUtf16(host).size() > kMaxHostPath) {
        ZU_LOG_ERROR << "GetModuleFileNameW failed or path too long.";
        return std::nullopt;
    }
    return ExtractTrackingIdFromPath(host);
}

// Example: "C:\dl\Setup_ua-AbC123def456.exe" gives stem "Setup_ua-AbC123def456" and tail
// "ua-AbC123def456", and the 12-unit id "AbC123def456" is accepted. A name such as ".exe" keeps
// its whole name as the stem, because a dot at position 0 is not treated as an extension.
std::optional<std::string> ExtractTrackingIdFromPath(const std::wstring& hostPath) {
    const size_t slash = hostPath.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? hostPath : hostPath.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    const std::wstring stem = dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
    if (stem.empty())
        return std::nullopt;
    const size_t underscore = stem.find_last_of(L'_');
    if (underscore == std::wstring::npos)
        return std::nullopt;
    const std::wstring tail = stem.substr(underscore + 1);
    if (tail.compare(0, 3, L"ua-") != 0) {
        ZU_LOG_WARN << "Installer name does not contain valid tracking ID prefix.";
        return std::nullopt;
    }
    const std::wstring id = tail.substr(3);
    // Length is counted in UTF-16 units and must be 12 to 20 inclusive; then every character must
    // be alphanumeric.
    const size_t units = zu::platform::wideToUtf16(id).size();
    if (units < 12 || units > 20) {
        ZU_LOG_WARN << "Extracted tracking ID length is invalid: " << units;
        return std::nullopt;
    }
    for (const wchar_t c : id) {
        if (!std::iswalnum(static_cast<wint_t>(c))) {
            ZU_LOG_WARN << "Extracted tracking ID contains non-alphanumeric character: " << c;
            return std::nullopt;
        }
    }
    return zu::util::WideToUtf8(id);
}

// Any existing tid.dat, a link included because of AT_SYMLINK_NOFOLLOW, is kept, so the first id
// written stays.
void WriteTrackingIdFile(int folderFd, const std::string& id, const std::string& tag) {
    struct stat st {};
    if (folderFd >= 0 && ::fstatat(folderFd, "tid.dat", &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ZU_LOG_INFO << tag << " tid.dat already exists, skipping write.";
        return;
    }
    // Created exclusively: an id that appears meanwhile is not replaced, a link not followed.
    zu::platform::UniqueFd fd;
    if (folderFd >= 0)
        fd = zu::platform::openRegularFileAt(folderFd, "tid.dat", O_WRONLY | O_CREAT | O_EXCL);
    if (!fd) {
        ZU_LOG_ERROR << "Failed to open " << tag << " tid.dat for writing";
        return;
    }
    // A file that failed to write is removed, so a later run does not find a partial tid.dat and
    // skip the write.
    if (zu::platform::writeDurably(std::move(fd), id) != 0) {
        ::unlinkat(folderFd, "tid.dat", 0);
        ZU_LOG_ERROR << "Failed to write " << tag << " tid.dat";
        return;
    }
    ZU_LOG_INFO << "Tracking ID written to " << tag << " tid.dat";
}

void WriteTrackingId(const std::wstring& installFolder, const std::optional<std::string>& id,
                     const std::string& clientName) {
    const auto folder = InstallFolder::Open(installFolder);
    WriteTrackingId(folder ? folder->fd() : -1, id, clientName);
}

// Without an id nothing is written. An invalid folder fd passes -1 down, and WriteTrackingIdFile
// then only logs that it could not open the file.
void WriteTrackingId(int installFolderFd, const std::optional<std::string>& id,
                     const std::string& clientName) {
    if (!id)
        return;
    const auto beneath = [&](const std::string& relative) {
        return zu::platform::UniqueFd(installFolderFd < 0 ? -1
                                                          : OpenFolderBeneath(installFolderFd, relative));
    };
    // The temporary UniqueFd lives until the end of this statement, so get() stays valid during
    // the call and the folder is released afterwards.
    WriteTrackingIdFile(beneath("Launcher").get(), *id, "launcher");
    // Only when the game's plug-in folder came with the package.
    if (const auto plugins = beneath("Client/" + clientName + "_Data/Plugins/x86_64"))
        WriteTrackingIdFile(plugins.get(), *id, "client");
}

}  // namespace zu::installer
