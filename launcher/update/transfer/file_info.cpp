/*
 * Builds a manifest entry's download URL from its host and object path, and converts entries to
 * and from JSON with the six stored keys. Both sizes are read through wholeJsonField.
 */
#include "launcher/update/transfer/file_info.h"

#include <nlohmann/json.hpp>

#include "platform/json_number.h"

namespace zu {

std::string FileInfo::downloadUrl() const {
    // Nothing is trimmed: a host of "h/" and a url of "a" give "h//a".
    return host + "/" + url;
}

void to_json(nlohmann::json& j, const FileInfo& f) {
    j = nlohmann::json{{"file", f.file},         {"md5", f.md5},       {"fileType", f.fileType},
                       {"fileSize", f.fileSize}, {"offset", f.offset}, {"url", f.url}};
}

void from_json(const nlohmann::json& j, FileInfo& f) {
    j.at("file").get_to(f.file);
    j.at("md5").get_to(f.md5);
    j.at("fileType").get_to(f.fileType);
    f.fileSize = platform::wholeJsonField<int64_t>(j, "fileSize");
    f.offset = platform::wholeJsonField<int64_t>(j, "offset");
    j.at("url").get_to(f.url);
}

}  // namespace zu
