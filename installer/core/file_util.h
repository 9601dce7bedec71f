#pragma once
// Looking inside executables: version-resource strings, the certificate table of a PE file, and
// the package name that an installed launcher carries (in its version resource or in the JSON
// configuration embedded in its bytes). Failures are values plus warning lines in the log.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/image_source.h"

namespace zu::util {

class FileUtil {
public:
    // Returns a string field of the file's version resource: first through the translation table,
    // then the blocks 040904B0 and 080404B0. Nothing when the file, its resource or the field is
    // missing. A stored empty text is a value. Does I/O; any thread.
    static std::optional<std::wstring> GetVersionInfoString(const std::wstring& filePath,
                                                            const std::wstring& fieldName);
    // The field "LegalCopyright", or "". Does I/O; any thread.
    static std::wstring GetLegalCopyright(const std::wstring& filePath);
    // The field "ProductName", or "". Does I/O; any thread.
    static std::wstring GetProductName(const std::wstring& filePath);
};

// Reads the certificate-table entry (file offset and size) of an open PE32 or PE32+ image. The
// entry is read only when the optional header declares it (NumberOfRvaAndSizes above 4 and a
// SizeOfOptionalHeader that holds it) and every read stays inside the image; size 0 means
// unsigned. Whether the offset is usable is the caller's question. May do I/O; one thread per image.
bool ReadPECertTableOffset(const zu::platform::ImageSource& image, std::uint32_t& offset,
                           std::uint32_t& size);

// Reads a whole file of at most `limit` bytes; empty on any failure. Does I/O; any thread.
std::vector<std::uint8_t> ReadFileBytes(const std::wstring& filePath, std::uint64_t limit);

// Looks through raw bytes for a JSON object holding `key` with a string value and returns it:
// the objects around each `"key": "` are judged in the order of those candidates, and the first
// that holds the key with a string value, or is no valid JSON, decides. One pass, memory of its
// own bounded whatever the bytes: it keeps the innermost 512 open objects, so once a candidate
// lies in an object that deeper nesting pushed out, neither it nor any later candidate gives a
// value (that object's outcome is no longer known). Throws nlohmann::json::parse_error when the
// deciding object is no valid JSON. Pure; any thread.
std::optional<std::string> FindJsonStringValue(const std::uint8_t* data, std::size_t size,
                                               const std::string& key);

// The "packageName" of the configuration embedded in the file (files up to 128 MiB). Does I/O.
std::optional<std::string> ReadPackageNameFromPE(const std::wstring& filePath);

// The version-resource field "PackageName" as UTF-8; nothing when missing or empty. Does I/O.
std::optional<std::string> ReadPackageNameFromVersionInfo(const std::wstring& filePath);

}  // namespace zu::util
