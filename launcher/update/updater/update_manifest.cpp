/*
 * Turns the QVariant manifest lists into FileInfo records and host strings, then validates and
 * deduplicates the records before a run uses them. manifestProblem runs firstUnsafeEntry first,
 * which is what lets foldedPath assume a safe name. It then bounds each entry's end and the
 * running total by kMaxRunBytes using subtractions, so the checks cannot themselves overflow.
 * withoutRepeatedPaths compares the same folded form that the engine-name check inspects.
 */
#include "launcher/update/updater/update_manifest.h"

#include <QVariantMap>

#include <filesystem>
#include <unordered_set>

#include <fmt/format.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/tasks/zu_copy_file_task.h"
#include "launcher/update/transfer/manifest_path.h"
#include "launcher/update/transfer/progress_recorder.h"
#include "launcher/update/updater/update_folders.h"

namespace zu {

FileInfoList fileInfosFromManifest(const QVariantList& pkgList) {
    FileInfoList files;
    for (const QVariant& entry : pkgList) {
        const QVariantMap map = entry.toMap();
        FileInfo f;
        f.file = map.value(QStringLiteral("file")).toString().toStdString();
        f.md5 = map.value(QStringLiteral("md5")).toString().toStdString();
        f.fileType = map.value(QStringLiteral("fileType")).toString().toStdString();
        // toLongLong gives 0 for a missing or non-numeric value and converts a numeric string such
        // as "12" as well as a number.
        f.fileSize = map.value(QStringLiteral("fileSize")).toLongLong();
        f.offset = map.value(QStringLiteral("offset")).toLongLong();
        f.url = map.value(QStringLiteral("url")).toString().toStdString();
        files.push_back(std::move(f));
    }
    return files;
}

std::vector<std::string> hostsFromManifest(const QVariantList& hosts) {
    std::vector<std::string> result;
    result.reserve(static_cast<size_t>(hosts.size()));
    for (const QVariant& host : hosts)
        result.push_back(host.toString().toStdString());
    return result;
}

const FileInfo* firstUnsafeEntry(const FileInfoList& files) {
    for (const FileInfo& f : files) {
        if (!isSafeManifestPath(f.file))
            return &f;
    }
    return nullptr;
}

namespace {

// The entry's path below a folder with "." and ".." folded; entries are safe here.
std::filesystem::path foldedPath(const FileInfo& f) {
    // value_or only matters for a name manifestFilePath rejects; callers check safety before this
    // runs. lexically_relative strips the "." base so the result is relative.
    return toFsPath(manifestFilePath(L".", f.file).value_or(std::wstring())).lexically_relative(".");
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Rejects a name if any component ends in a record or partial-copy suffix. The marker is rejected
// only as the first component, because only there would it land in the root of the temporary
// folder.
bool takesEngineName(const std::filesystem::path& path) {
    bool first = true;
    for (const std::filesystem::path& part : path) {
        const std::string name = part.string();
        if (endsWith(name, kRecordSuffix) || endsWith(name, ZuCopyFileTask::kPartialSuffix))
            return true;
        if (first && name == kOwnedTempMarker)
            return true;
        first = false;
    }
    return false;
}

}  // namespace

std::optional<std::string> manifestProblem(const FileInfoList& files) {
    if (const FileInfo* unsafe = firstUnsafeEntry(files))
        return "unsafe file name in manifest: " + unsafe->file;
    int64_t total = 0;
    for (const FileInfo& f : files) {
        // fileSize is bounded first so that kMaxRunBytes - fileSize cannot go below zero.
        // Comparing offset against that difference avoids computing offset + fileSize, which could
        // overflow.
        if (f.fileSize < 0 || f.offset < 0 || f.fileSize > kMaxRunBytes ||
            f.offset > kMaxRunBytes - f.fileSize)
            return fmt::format("invalid size in manifest: {} (fileSize {}, offset {})", f.file, f.fileSize,
                               f.offset);
        // The running total uses the same subtraction form. Since every earlier size passed, total
        // never exceeds kMaxRunBytes.
        if (f.fileSize > kMaxRunBytes - total)
            return fmt::format("manifest sizes add up past {} bytes at {}", kMaxRunBytes, f.file);
        total += f.fileSize;
        // The folded path is taken only after the size checks, and safety was already checked
        // above.
        if (takesEngineName(foldedPath(f)))
            return "file name in manifest is one the updater uses for its own files: " + f.file;
    }
    return std::nullopt;
}

FileInfoList withoutRepeatedPaths(const FileInfoList& files) {
    FileInfoList distinct;
    std::unordered_set<std::string> seen;
    for (const FileInfo& f : files) {
        // insert reports false for a path already seen, so the first entry with a given path is
        // kept and later ones are dropped.
        if (seen.insert(foldedPath(f).string()).second)
            distinct.push_back(f);
    }
    return distinct;
}

}  // namespace zu
