#include "uninstaller/install_root_guard.h"

#include "launcher/foundation/file_util.h"
#include "platform/regular_file.h"
#include "platform/shell.h"
#include "platform/unique_fd.h"
#include "uninstaller/self_remover.h"
#include "uninstaller/tree_remover.h"

#include <QDir>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace zu {
namespace fs = std::filesystem;
namespace {

QString toText(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The resolved path of an existing file or folder; empty when it cannot be resolved.
fs::path canonical(const QString& text) {
    if (text.isEmpty())
        return {};
    std::error_code ec;
    fs::path path = fs::canonical(toFsPath(text), ec);
    return ec ? fs::path() : path;
}

// The path resolved as far as it exists, for folders that may be missing.
fs::path resolved(const QString& text) {
    std::error_code ec;
    fs::path path = fs::weakly_canonical(toFsPath(text), ec);
    return ec ? toFsPath(text).lexically_normal() : path;
}

// Whether `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue;  // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// Whether the uninstall entry's folder is `root`. The installer writes every backslash of the
// folder as '/', so a root whose names hold one is known by that written form, and only while the
// entry names no existing folder (which would be another one).
bool isRegistered(const fs::path& root, const QString& registeredInstallDir) {
    const fs::path registered = canonical(registeredInstallDir);
    if (!registered.empty())
        return registered == root;
    if (registeredInstallDir.isEmpty())
        return false;
    QString written = toText(root);
    written.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return written != toText(root) && QDir::cleanPath(registeredInstallDir) == QDir::cleanPath(written);
}

// Kept by the removal until the clean-up script, which takes it with the running program.
constexpr char kRemovalMarker[] = ".uninstall_pending";

fs::path removalMarker(const fs::path& root) {
    return root / "Launcher" / kRemovalMarker;
}

// Whether the removal marker in `root` is a plain file of this user that names `root`. Opened
// without blocking, so a FIFO in its place is turned down instead of waiting for a writer.
bool markerNames(const fs::path& root) {
    const platform::UniqueFd fd = platform::openRegularFile(removalMarker(root), O_RDONLY);
    if (!fd)
        return false;
    struct stat info {};
    std::string text;
    if (::fstat(fd.get(), &info) == 0 && info.st_uid == ::geteuid() && info.st_size <= 65536) {
        text.resize(static_cast<size_t>(info.st_size));
        if (::read(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            text.clear();
    }
    return !text.empty() && text == root.string();
}

}  // namespace

bool writeRemovalMarker(const QString& root) {
    const fs::path marker = removalMarker(toFsPath(root));
    // A folder at the marker's name is the installation's own: it goes (all of it, or the marker
    // is not written) so that the marker can take its place.
    struct stat info {};
    if (::lstat(marker.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && !TreeRemover::removeTree(marker))
        return false;
    return SelfRemover::writeNewFile(toText(marker), QByteArray::fromStdString(toFsPath(root).string()));
}

QString removalMarkerPath(const QString& root) {
    return toText(removalMarker(toFsPath(root)));
}

InstallRootCheck checkInstallRoot(const InstallRootFacts& facts) {
    InstallRootCheck check;
    const fs::path programDir = canonical(facts.programDir);
    if (programDir.empty()) {
        check.refusal = QStringLiteral("the program folder cannot be resolved");
        return check;
    }
    const fs::path root = programDir.parent_path();
    check.root = toText(root);
    if (root.empty() || root == root.root_path() || root == programDir) {
        check.refusal = QStringLiteral("the installation root is a file-system root");
        return check;
    }
    const fs::path home = resolved(facts.homeDir);
    if (!facts.homeDir.isEmpty() && within(home, root)) {
        check.refusal = QStringLiteral("the installation root is or holds the home folder");
        return check;
    }
    for (const QString& folder : facts.protectedFolders) {
        if (!folder.isEmpty() && within(resolved(folder), root)) {
            check.refusal = QStringLiteral("the installation root is or holds the standard folder ") + folder;
            return check;
        }
    }
    const fs::path programFile = canonical(facts.programFile);
    if (programDir.filename() != "Launcher" || programFile.empty() ||
        programFile.parent_path() != programDir) {
        check.refusal = QStringLiteral("the installation root does not hold Launcher/ with this program");
        return check;
    }
    if (!isRegistered(root, facts.registeredInstallDir)) {
        check.leftoversOnly = markerNames(root);
        if (check.leftoversOnly)
            return check;
        check.refusal = QStringLiteral("the installation root is not the registered install folder \"") +
                        facts.registeredInstallDir + QLatin1Char('"');
        return check;
    }
    return check;
}

QString extractInstallDir(const QString& uninstallString) {
    QString path = uninstallString;
    // The installer writes the command between quotes, so a folder with spaces names one
    // program; only those outer quotes go, as a folder name here may hold a quote itself.
    if (path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"')))
        path = path.mid(1, path.size() - 2);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString suffix = QStringLiteral("/Launcher/uninstall.exe");
    if (path.size() > suffix.size() && path.endsWith(suffix, Qt::CaseSensitive))
        path.chop(suffix.size());
    return path;
}

QStringList standardProtectedFolders(const QString& homeDir) {
    QStringList folders;
    if (!homeDir.isEmpty()) {
        for (const char* sub : {"AppData", "AppData/Local", "AppData/LocalLow", "AppData/Roaming"})
            folders.append(homeDir + QLatin1Char('/') + QLatin1String(sub));
    }
    using L = QStandardPaths::StandardLocation;
    for (L location : {L::DesktopLocation, L::DocumentsLocation, L::DownloadLocation, L::MusicLocation,
                       L::MoviesLocation, L::PicturesLocation, L::ApplicationsLocation, L::TempLocation,
                       L::HomeLocation, L::GenericDataLocation, L::GenericConfigLocation, L::ConfigLocation,
                       L::GenericCacheLocation, L::RuntimeLocation, L::FontsLocation})
        folders.append(QStandardPaths::standardLocations(location));
    using platform::SpecialFolder;
    for (SpecialFolder folder :
         {SpecialFolder::Desktop, SpecialFolder::Programs, SpecialFolder::ProgramFiles,
          SpecialFolder::ProgramFilesX86, SpecialFolder::LocalAppData, SpecialFolder::Temp})
        folders.append(QString::fromStdString(platform::specialFolderPath(folder)));
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

}  // namespace zu
