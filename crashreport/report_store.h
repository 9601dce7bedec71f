#pragma once
// The folder of reports waiting for upload: one envelope file per event, written under a
// temporary name and renamed, so a half-written report is never sent.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zu::crashreport {

class ReportStore {
public:
    // `folder` is the reports folder inside the database folder. No I/O.
    explicit ReportStore(std::filesystem::path folder);

    // Creates the folder with its parents. Returns false when it cannot exist. I/O, any thread.
    bool open() const;

    // Writes one report; returns its path, or nothing on a write failure. I/O, any thread.
    std::optional<std::filesystem::path> save(const std::string& eventId, const std::string& envelope) const;

    // Returns the finished reports, oldest first. I/O, any thread.
    std::vector<std::filesystem::path> pending() const;

    // Final and temporary file names of a report; the crash handler writes these itself. Pure.
    std::filesystem::path reportPath(const std::string& eventId) const;
    std::filesystem::path partPath(const std::string& eventId) const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
};

// Returns the whole content of `path`, or nothing when it cannot be read. I/O, any thread.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace zu::crashreport
