/*
 * Works out the update's "temp" and "Client" folders beside the launcher folder, creates the
 * temporary folder, clears it after a run, and measures how many bytes the listed files still lack
 * there. prepareTempFolder and removeTempFolder share the marker file: a folder that received it
 * when it was created is later removed entirely, while an unmarked one loses only the run's files,
 * their record files and the parents this leaves empty. Listed names reach the disk only through
 * manifestFilePath, and a name it returns nothing for is skipped. File-system errors go through
 * error_code overloads and are logged rather than thrown.
 */
#include "launcher/update/updater/update_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/transfer/manifest_path.h"
#include "launcher/update/transfer/progress_recorder.h"
#include "platform/regular_file.h"

namespace zu {

namespace fs = std::filesystem;

UpdateFolders updateFoldersFor(const QString& appDir) {
    // The UTF-8 text of the QString goes through a wide string so that non-ASCII folder names keep
    // their characters.
    const fs::path given = toFsPath(utf8ToWide(appDir.toStdString()));
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists. If it fails, lexical
    // folding still turns "/games/x/./y/../Launcher" into "/games/x/Launcher".
    fs::path dir = fs::weakly_canonical(given, ec);
    if (ec)
        dir = given.lexically_normal();
    if (!dir.has_filename())
        dir = dir.parent_path();  // "Launcher/" names the folder too
    // Without the trimming above, the parent of "Launcher/" would be "Launcher" itself, and the
    // siblings would land inside it.
    const fs::path parent = dir.parent_path();
    auto text = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    return {text(parent / "temp"), text(parent / "Client")};
}

bool prepareTempFolder(const std::wstring& dir) {
    const fs::path path = toFsPath(dir);
    std::error_code ec;
    // A folder that already exists returns here, before the marker step, so it stays unmarked and
    // later loses only the run's files.
    if (fs::is_directory(path, ec))
        return true;
    // create_directories returns false when nothing was created. The second check accepts a folder
    // that appeared in the meantime, but it rejects a regular file standing at that name.
    if (!fs::create_directories(path, ec) && !fs::is_directory(path, ec)) {
        spdlog::critical("create temp folder {} fail: {}", path.string(), ec.message());
        return false;
    }
    // Made fresh: a name planted in the new folder is replaced, never written through. Without
    // the mark the folder is only left behind after the run.
    if (!platform::createFreshFile(path / kOwnedTempMarker))
        spdlog::warn("mark temp folder {} fail: {}", path.string(), std::strerror(errno));
    return true;
}

namespace {

// Removes each entry below the root, then the root itself. An iterator error stops the loop, and a
// failed entry leaves the root non-empty, so the final remove fails and is logged.
void removeWholeFolder(const fs::path& root) {
    std::error_code ec;
    bool cleaned = true;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        cleaned &= !removeError;
    }
    if (ec || !cleaned)
        spdlog::info("Clean Temp Folder Content FAILED!");
    if (fs::exists(root, ec) && !fs::remove(root, ec))
        spdlog::info("Remove Temp Folder Failed!");
}

// Removes `folder` and its parents below `root` while they are empty, deepest first.
void removeEmptyParents(const fs::path& root, fs::path folder) {
    std::error_code ec;
    // The length test keeps the root itself. For root "temp" and folder "temp/data/deep", it
    // removes "deep", then "data", then stops at "temp".
    while (folder.string().size() > root.string().size()) {
        // is_empty reports false on error as well, so a missing or unreadable folder ends the walk
        // without removing anything.
        if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec))
            return;
        folder = folder.parent_path();
    }
}

void removeRunFiles(const fs::path& root, const FileInfoList& runFiles) {
    bool cleaned = true;
    for (const FileInfo& f : runFiles) {
        const std::optional<std::wstring> path = manifestFilePath(utf8ToWide(root.string()), f.file);
        if (!path)
            continue;
        const fs::path file = toFsPath(*path);
        std::error_code ec;
        // fs::remove returns false without an error for a file that does not exist, so an entry
        // that was never downloaded does not count as a failure.
        fs::remove(file, ec);
        cleaned &= !ec;
        fs::path record = file;
        // The record name is the data file's name with the suffix appended, for example "a.bin"
        // gives "a.bin.dwn".
        record += kRecordSuffix;
        fs::remove(record, ec);
        cleaned &= !ec;
        removeEmptyParents(root, file.parent_path());
    }
    if (!cleaned)
        spdlog::info("Clean Temp Folder Content FAILED!");
}

}  // namespace

void removeTempFolder(const std::wstring& dir, const FileInfoList& runFiles) {
    // Folding lets "game/Launcher/../temp/" and "game/temp" name the same root, so the marker
    // lookup and the parent-walk length comparison both use one spelling.
    fs::path root = toFsPath(dir).lexically_normal();
    if (!root.has_filename())
        root = root.parent_path();  // "temp/" names the folder too
    std::error_code ec;
    if (!fs::exists(root, ec))
        return;
    // The marker alone decides: whole removal for a folder prepareTempFolder created, and per-file
    // removal for one that existed before.
    if (fs::exists(root / kOwnedTempMarker, ec)) {
        removeWholeFolder(root);
    } else {
        removeRunFiles(root, runFiles);
    }
}

int64_t bytesMissingFrom(const std::wstring& dir, const FileInfoList& files) {
    int64_t missing = 0;
    for (const FileInfo& f : files) {
        const std::optional<std::wstring> path = manifestFilePath(dir, f.file);
        std::error_code ec;
        const std::uintmax_t size = path ? fs::file_size(toFsPath(*path), ec) : 0;
        // The bytes already held are capped at the listed size. For fileSize 100: a 40-byte file
        // gives 60 missing, a 150-byte file gives 0, and a missing or unreadable file gives 100.
        const int64_t held =
            !path || ec ? 0 : static_cast<int64_t>(std::min<std::uintmax_t>(size, f.fileSize));
        // The clamp keeps a negative fileSize from lowering the sum.
        missing += std::max<int64_t>(f.fileSize - held, 0);
    }
    return missing;
}

}  // namespace zu
