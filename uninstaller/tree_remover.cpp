#include "uninstaller/tree_remover.h"

#include <QString>
#include <QtDebug>

#include <system_error>
#include <vector>

namespace zu {
namespace fs = std::filesystem;
namespace {

QString text(const fs::path& path) {
    return QString::fromStdString(path.string());
}

bool isHidden(const fs::path& entry) {
    const std::string name = entry.filename().string();
    return !name.empty() && name[0] == '.';
}

// The entries of one folder, without following links; empty when it cannot be listed.
std::vector<fs::path> listEntries(const fs::path& folder, TreeRemover::Hidden hidden) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (hidden == TreeRemover::Hidden::Skip && isHidden(it->path()))
            continue;
        entries.push_back(it->path());
    }
    if (ec)
        qWarning().noquote() << "cannot list" << text(folder) << ":" << QString::fromStdString(ec.message());
    return entries;
}

bool isRealFolder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Removes one file, link or empty folder.
bool removeOne(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) {
        qWarning().noquote() << "cannot remove" << text(path) << ":" << QString::fromStdString(ec.message());
        return false;
    }
    return true;
}

}  // namespace

int TreeRemover::countEntries(const fs::path& folder, Hidden hidden) {
    if (!isRealFolder(folder))
        return 0;
    int count = 0;
    for (const fs::path& entry : listEntries(folder, hidden)) {
        ++count;
        if (isRealFolder(entry))
            count += countEntries(entry, hidden);
    }
    return count;
}

bool TreeRemover::removeContents(const fs::path& folder, Hidden hidden, const EntryDone& done) {
    bool allRemoved = true;
    for (const fs::path& entry : listEntries(folder, hidden)) {
        const std::string name = entry.filename().string();
        if (isRealFolder(entry)) {
            allRemoved = removeContents(entry, hidden, done) && allRemoved;
            if (!present(entry))
                continue;  // already gone: not reported
        }
        const bool removed = removeOne(entry);
        allRemoved = removed && allRemoved;
        if (done)
            done(name, removed);
    }
    return allRemoved;
}

bool TreeRemover::removeTree(const fs::path& path) {
    if (!present(path))
        return true;
    if (isRealFolder(path))
        removeContents(path, Hidden::Include, {});
    return removeOne(path);
}

}  // namespace zu
