#include "launcher/update/updater/update_manifest.h"

#include <QVariantMap>

#include "launcher/update/transfer/manifest_path.h"

namespace zu {

FileInfoList fileInfosFromManifest(const QVariantList& pkgList) {
    FileInfoList files;
    for (const QVariant& entry : pkgList) {
        const QVariantMap map = entry.toMap();
        FileInfo f;
        f.file = map.value(QStringLiteral("file")).toString().toStdString();
        f.md5 = map.value(QStringLiteral("md5")).toString().toStdString();
        f.fileType = map.value(QStringLiteral("fileType")).toString().toStdString();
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

}  // namespace zu
