/*
 * Keeps the installed-file records in a map keyed by file name behind one mutex, loads them from
 * the JSON list when setDirectory points the store at a folder, and writes them back with
 * replaceFileAtomically. Each public method takes m_mutex first; loadLocked and saveLocked assume
 * it is already held. addFile changes memory only, while clear and removeFiles save at once. A
 * failed save is logged and returned as false, and the in-memory records stay as they were, so a
 * later save can still write them.
 */
#include "launcher/update/transfer/local_file_list_store.h"

#include <filesystem>
#include <optional>
#include <sstream>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "launcher/update/transfer/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace zu {
namespace {

// Goes through UTF-8 with u8path so non-ASCII folder names reach the right native path whatever
// the process locale is.
std::filesystem::path nativePath(const std::wstring& path) {
    return std::filesystem::u8path(platform::wideToUtf8(path));
}

// Compares MD5 text ignoring ASCII case, so "ABCDEF" matches "abcdef"; the size check first
// rejects "5555556" against "555555" without lowering either string.
bool sameMd5(const std::string& a, const std::string& b) {
    return a.size() == b.size() && platform::asciiLower(a) == platform::asciiLower(b);
}

}  // namespace

LocalFileListStore& LocalFileListStore::instance() {
    static LocalFileListStore store;
    return store;
}

void LocalFileListStore::setDirectory(const std::wstring& dir) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the path is replaced here; the records change only when a list at the new path loads,
    // so a folder without a list keeps whatever is already in memory.
    m_path = platform::utf8ToWide((nativePath(dir) / kFileName).u8string());
    loadLocked();
}

void LocalFileListStore::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
    saveLocked();
}

void LocalFileListStore::addFile(const FileInfo& f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records[f.file] = f;
}

void LocalFileListStore::removeFiles(const FileInfoList& files) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const FileInfo& f : files)
        m_records.erase(f.file);
    // Saves even when none of the given files had a record.
    saveLocked();
}

FileInfoList LocalFileListStore::filterOutdated(const FileInfoList& files) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    FileInfoList outdated;
    for (const FileInfo& f : files) {
        const auto it = m_records.find(f.file);
        // An entry is outdated when its name is unrecorded or its MD5 differs; the copy pushed is
        // the input entry, not the stored record.
        if (it == m_records.end() || !sameMd5(it->second.md5, f.md5))
            outdated.push_back(f);
    }
    return outdated;
}

bool LocalFileListStore::save() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return saveLocked();
}

std::wstring LocalFileListStore::path() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
}

std::map<std::string, FileInfo> LocalFileListStore::records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

std::string LocalFileListStore::serialize(const std::map<std::string, FileInfo>& records) {
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [name, record] : records)
        document[name] = record;
    // dump(4) indents by four spaces and keeps the std::map's byte order of keys; the trailing
    // newline is part of the format. dump throws on strings that are not valid UTF-8.
    return document.dump(4) + "\n";
}

void LocalFileListStore::loadLocked() {
    const std::optional<std::string> text = platform::readRegularFile(nativePath(m_path));
    if (!text)
        return;
    std::istringstream in(*text);
    try {
        // Reads one value and ignores whatever follows it.
        nlohmann::json document;
        in >> document;
        // A list whose top level parses but is not an object leaves the records untouched.
        if (!document.is_object())
            return;
        // Built aside and moved in only after every entry converts, so an entry that throws
        // halfway leaves m_records exactly as before.
        std::map<std::string, FileInfo> loaded;
        for (const auto& [name, value] : document.items())
            loaded[name] = value.get<FileInfo>();
        m_records = std::move(loaded);
    } catch (const std::exception&) {
        // A broken list keeps what is in memory; the next save replaces the file.
    }
}

bool LocalFileListStore::saveLocked() {
    // Before setDirectory there is no path to write to.
    if (m_path.empty()) {
        spdlog::critical("fail to open ");
        return false;
    }
    std::string text;
    try {
        text = serialize(m_records);
    } catch (const std::exception& e) {
        // Text that is not UTF-8 cannot be written; keep the file as it was.
        spdlog::critical("fail to write {}: {}", platform::wideToUtf8(m_path), e.what());
        return false;
    }
    ReplaceFileResult result;
    // Failures are normally reported in the result; anything thrown is turned into a write-stage
    // failure, so the caller still gets false rather than an exception.
    try {
        result = replaceFileAtomically(nativePath(m_path), text);
    } catch (const std::exception& e) {
        result = {ReplaceFileResult::Stage::Write, e.what()};
    }
    if (!result.ok()) {
        spdlog::critical("fail to write {}: {}", platform::wideToUtf8(m_path), result.detail);
        return false;
    }
    return true;
}

}  // namespace zu
