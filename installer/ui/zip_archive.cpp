/*
 * Reads entries from a zip archive held in memory, using libzip. Open keeps its own copy of the
 * bytes and opens a read-only archive over them. ReadFile looks up an entry by its UTF-8 name and
 * reads exactly the size recorded for it. The buffer must outlive the archive handle, so both live
 * in the object, and Open discards any old handle before it replaces the bytes.
 */
#include "installer/ui/zip_archive.h"

#include <zip.h>

#include <algorithm>

namespace ui {

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive() {
    if (m_zip) {
        zip_discard(m_zip);
    }
}

bool ZipArchive::Open(std::vector<std::uint8_t> bytes, const std::string& password) {
    if (m_zip) {
        zip_discard(m_zip);
        m_zip = nullptr;
    }
    m_bytes = std::move(bytes);
    if (m_bytes.empty()) {
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The last 0 tells libzip not to free the buffer, since m_bytes owns it.
    zip_source_t* source = zip_source_buffer_create(m_bytes.data(), m_bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return false;
    }
    m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!m_zip) {
        // After a failed open the source still belongs to the caller and must be freed here; after
        // a successful open the archive owns it.
        zip_source_free(source);
        m_bytes.clear();
        return false;
    }
    if (!password.empty()) {
        zip_set_default_password(m_zip, password.c_str());
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> ZipArchive::ReadFile(const std::string& path) const {
    if (!m_zip) {
        return std::nullopt;
    }
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(m_zip, name.c_str(), ZIP_FL_ENC_UTF_8, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        return std::nullopt;
    }
    zip_file_t* file = zip_fopen(m_zip, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(static_cast<size_t>(st.size));
    // A zero-size entry skips the read and gives an empty vector. A short read returns nothing
    // rather than partial bytes.
    const zip_int64_t read = out.empty() ? 0 : zip_fread(file, out.data(), out.size());
    zip_fclose(file);
    if (read != static_cast<zip_int64_t>(out.size())) {
        return std::nullopt;
    }
    return out;
}

}  // namespace ui
