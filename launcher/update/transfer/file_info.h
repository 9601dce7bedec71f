#pragma once
// One file of the game's project manifest, passed by value through the whole update engine.
#include <cstdint>
#include <list>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zu {

struct FileInfo {
    std::string file;      // path below the client folder (UTF-8, forward slashes); the record's key
    std::string md5;       // expected MD5 as hex text; compared without regard to case
    std::string fileType;  // "src": fetched whole; "merge": cut out of a packed blob
    int64_t fileSize = 0;
    int64_t offset = 0;  // "merge" only: where the member starts inside its blob
    std::string url;     // object below a host: the file ("src") or its blob ("merge")
    std::string host;    // base URL chosen by the scheduler; never stored in the file list

    // Returns host + "/" + url, joined as they are. Pure; any thread.
    std::string downloadUrl() const;
};

using FileInfoList = std::list<FileInfo>;

// Writes the six stored keys ("host" stays out). Pure; any thread.
void to_json(nlohmann::json& j, const FileInfo& f);
// Reads the six stored keys; throws nlohmann::json's error when one is missing or mistyped, or
// when a number is not whole or does not fit its field.
void from_json(const nlohmann::json& j, FileInfo& f);

}  // namespace zu
