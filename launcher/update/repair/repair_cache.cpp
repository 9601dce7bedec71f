/*
 * Builds the list of cached-data folders that a repair deletes, and deletes them.
 * repairCacheFolders joins the two LocalLow folders, when usableGameNames accepts the names, with
 * the customManagedPaths entries that managedFolder keeps inside the client's data folder.
 * deleteFolderTrees first counts every non-folder entry under all the folders with countFiles,
 * then walks each existing folder with Deletion::removeTree, reporting progress for each
 * non-folder entry against that total. Neither the count nor the walk follows a symbolic link.
 */
#include "launcher/update/repair/repair_cache.h"

#include <QDir>

#include <filesystem>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"

namespace zu {

namespace fs = std::filesystem;

namespace {

const QString kDataPathVariable = QStringLiteral("$dataPath");

// Returns the data-path entry's folder, or "" when the entry is not one or leaves the folder.
QString managedFolder(const QString& entry, const QString& dataPath) {
    if (!entry.startsWith(kDataPathVariable))
        return {};
    QString rest = entry.mid(kDataPathVariable.size());
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        return {};  // "$dataPathX" names another variable, not a folder below the data path
    const QString folder = QDir::cleanPath(dataPath + rest);
    // Comparing against dataPath plus '/' rejects the data folder itself ("$dataPath",
    // "$dataPath/.") and siblings that share its prefix: "$dataPath/../Tales_Data2" cleans to
    // ".../Tales_Data2", which lacks ".../Tales_Data/". dataPath must already be cleaned, as
    // repairCacheFolders does.
    if (!folder.startsWith(dataPath + QLatin1Char('/'))) {
        spdlog::critical("customManagedPaths entry outside the data folder skipped: {}", entry.toStdString());
        return {};
    }
    return folder;
}

// Kind of an entry as the walk sees it: links are never followed.
bool isRealFolder(const fs::path& path) {
    std::error_code ec;
    // symlink_status describes a link as a link, so a link to a folder is treated as a non-folder;
    // on error the type is not directory either.
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // An entry whose status cannot be read counts as absent.
    return !ec && status.type() != fs::file_type::not_found;
}

// Returns the entries of a real folder; `ok` turns false when it cannot be listed.
std::vector<fs::path> listFolder(const fs::path& folder, bool& ok) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // A listing error stops the loop, but the entries read so far are still returned.
    for (; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        ok = false;
    return entries;
}

int countFiles(const fs::path& path) {
    if (!isRealFolder(path))
        return entryExists(path) ? 1 : 0;
    bool ok = true;
    int count = 0;
    // A file or link counts 1; an unlistable folder adds only what was listed, and its failure is
    // ignored here.
    for (const fs::path& entry : listFolder(path, ok))
        count += countFiles(entry);
    return count;
}

// total is set by deleteFolderTrees before the walk; visited counts non-folder entries handled,
// whether removed or not; ok turns false on any failed removal or listing.
struct Deletion {
    int total = 0;
    int visited = 0;
    bool ok = true;
    const DeletionProgress* onProgress = nullptr;

    void removeTree(const fs::path& path) {
        std::error_code ec;
        if (!isRealFolder(path)) {
            if (!fs::remove(path, ec) || ec) {
                spdlog::error("cannot remove {}: {}", path.string(), ec.message());
                ok = false;
            }
            ++visited;
            // onProgress must be set before removeTree runs; an empty function just skips the
            // report.
            if (*onProgress)
                (*onProgress)(visited, total);
            return;
        }
        for (const fs::path& entry : listFolder(path, ok))
            removeTree(entry);
        // A folder is removed after its entries, so this fails when an entry appeared after the
        // listing or could not be removed.
        if (!fs::remove(path, ec) || ec) {
            spdlog::error("cannot remove folder {}: {}", path.string(), ec.message());
            ok = false;
        }
    }
};

}  // namespace

bool usableGameNames(const QString& companyName, const QString& productName) {
    if (companyName.isEmpty() || productName.isEmpty())
        return false;
    // A separator or ".." would point the deletion at another game's data or the whole home.
    if (!isPlainName(companyName) || !isPlainName(productName)) {
        spdlog::critical("game company or product name is no plain name, its data is left alone: {} / {}",
                         companyName.toStdString(), productName.toStdString());
        return false;
    }
    return true;
}

QStringList repairCacheFolders(const RepairCacheSource& source) {
    QStringList folders;
    if (usableGameNames(source.companyName, source.productName)) {
        QString home = source.userProfileDir;
        spdlog::debug("Get User Data Path: {}", home.toStdString());
        if (!home.endsWith(QLatin1Char('/')))
            home += QLatin1Char('/');
        folders << home + "AppData/LocalLow/" + source.companyName + "/" + source.productName
                << home + "AppData/LocalLow/Unity/" + source.companyName + "_" + source.productName;
    }
    // With launcherDir "/games/Launcher" and clientName "Tales" this is
    // "/games/Client/Tales_Data".
    const QString dataPath =
        QDir::cleanPath(source.launcherDir + "/../Client/" + source.clientName + "_Data");
    for (const QString& entry : source.customManagedPaths) {
        const QString folder = managedFolder(entry, dataPath);
        if (!folder.isEmpty())
            folders << folder;
    }
    return folders;
}

bool deleteFolderTrees(const QStringList& folders, const DeletionProgress& onProgress) {
    Deletion deletion;
    deletion.onProgress = &onProgress;
    for (const QString& folder : folders)
        deletion.total += countFiles(toFsPath(folder));
    for (const QString& folder : folders) {
        if (entryExists(toFsPath(folder)))
            deletion.removeTree(toFsPath(folder));
    }
    // A file that appeared or vanished after counting makes visited differ from total, which fails
    // the run even when every removal worked.
    return deletion.ok && deletion.visited == deletion.total;
}

}  // namespace zu
