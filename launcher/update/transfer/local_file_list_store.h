#pragma once
// The launcher's memory of the installed client files ("local_filelist.json" in the client
// folder): which files it installed, with which MD5.
#include <map>
#include <mutex>
#include <string>

#include "launcher/update/transfer/file_info.h"

namespace zu {

class LocalFileListStore {
public:
    static constexpr const char* kFileName = "local_filelist.json";

    LocalFileListStore() = default;
    LocalFileListStore(const LocalFileListStore&) = delete;
    LocalFileListStore& operator=(const LocalFileListStore&) = delete;

    // Returns the process-wide store, created on first use. Any thread.
    static LocalFileListStore& instance();

    // Points the store at dir/"local_filelist.json" and loads it. Does I/O; any thread.
    void setDirectory(const std::wstring& dir);
    // Empties the records and saves. Does I/O; any thread.
    void clear();
    // Inserts or wholly replaces the record of f.file in memory only. Any thread.
    void addFile(const FileInfo& f);
    // Erases the records of the given files (absent ones skipped) and saves. Does I/O; any thread.
    void removeFiles(const FileInfoList& files);
    // Returns copies of the entries, in input order, that have no record or whose recorded MD5
    // differs (case ignored). No I/O; any thread.
    FileInfoList filterOutdated(const FileInfoList& files) const;
    // Writes the records to the file; a failure is logged, never thrown, and leaves the previous
    // file whole. Returns whether the file now holds the records. Does I/O; any thread.
    bool save();

    // Returns the full path of the file ("" before setDirectory). Any thread.
    std::wstring path() const;
    // Returns a copy of the records, keyed by file. Any thread.
    std::map<std::string, FileInfo> records() const;

    // Returns the exact text a save writes for these records; throws nlohmann::json's error on
    // text that is not UTF-8. Pure; any thread.
    static std::string serialize(const std::map<std::string, FileInfo>& records);

private:
    void loadLocked();
    bool saveLocked();

    mutable std::mutex m_mutex;
    std::wstring m_path;
    std::map<std::string, FileInfo> m_records;
};

}  // namespace zu
