/*
 * Keeps crash reports as files in one folder: save writes an envelope under its .envelope.part
 * name and only then renames it to the .envelope name, and pending lists just the finished
 * .envelope files, oldest first, so a reader never picks up a report still being written. Both
 * names come from reportPath and partPath, so a crash handler that writes the files itself follows
 * the same scheme.
 */
#include "crashreport/report_store.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace zu::crashreport {
namespace fs = std::filesystem;

namespace {
constexpr const char* kReportSuffix = ".envelope";
// A part name does not end in kReportSuffix, so endsWith keeps pending from listing it.
constexpr const char* kPartSuffix = ".envelope.part";

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

ReportStore::ReportStore(fs::path folder) : m_folder(std::move(folder)) {}

bool ReportStore::open() const {
    std::error_code error;
    fs::create_directories(m_folder, error);
    // Checks the result rather than the create error: a folder that already existed also gives
    // true.
    return fs::is_directory(m_folder, error);
}

fs::path ReportStore::reportPath(const std::string& eventId) const {
    return m_folder / (eventId + kReportSuffix);
}
fs::path ReportStore::partPath(const std::string& eventId) const {
    return m_folder / (eventId + kPartSuffix);
}

std::optional<fs::path> ReportStore::save(const std::string& eventId, const std::string& envelope) const {
    const fs::path part = partPath(eventId);
    {
        // Truncates any earlier part of the same event; the enclosing scope closes the stream
        // before the rename below.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(envelope.data(), static_cast<std::streamsize>(envelope.size()));
        // Flushing first makes buffered write errors show in the stream state that is checked
        // next.
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(part, ignored);
            return std::nullopt;
        }
    }
    std::error_code error;
    const fs::path final = reportPath(eventId);
    // Only this rename gives the file its .envelope name, which is what pending looks for.
    fs::rename(part, final, error);
    if (error) {
        fs::remove(part, error);
        return std::nullopt;
    }
    return final;
}

std::vector<fs::path> ReportStore::pending() const {
    struct Entry {
        fs::file_time_type time;
        fs::path path;
    };
    std::vector<Entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(error))
            continue;
        // A ".part" file may belong to a process that is crashing right now: leave it.
        if (endsWith(name, kReportSuffix)) {
            // If the time cannot be read, last_write_time gives file_time_type::min(), so that
            // file sorts first.
            entries.push_back({it->last_write_time(error), it->path()});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // The path breaks ties between equal times, so the order does not depend on directory
        // iteration.
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    std::vector<fs::path> paths;
    for (auto& entry : entries)
        paths.push_back(std::move(entry.path));
    return paths;
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of file is normal here; only badbit marks a failed read.
    if (in.bad())
        return std::nullopt;
    return content;
}

}  // namespace zu::crashreport
