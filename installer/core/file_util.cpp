#include "installer/core/file_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>

#include "installer/core/log.h"
#include "installer/core/util.h"
#include "platform/file_version.h"
#include "platform/text.h"

namespace zu::util {
namespace {

constexpr std::uint64_t kPackageFileLimit = 0x8000000;  // 128 MiB
constexpr std::size_t kMaxFieldName = 230;

bool isBlank(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when the double quote at `at` is not escaped by the byte before it.
bool isQuote(const std::uint8_t* data, std::size_t at) {
    return data[at] == '"' && (at == 0 || data[at - 1] != '\\');
}

}  // namespace

std::optional<std::wstring> FileUtil::GetVersionInfoString(const std::wstring& filePath,
                                                           const std::wstring& fieldName) {
    if (fieldName.empty()) {
        ZU_LOG_WARN << "GetVersionInfoString: fieldName is empty";
        return std::nullopt;
    }
    const std::string path = WideToUtf8(filePath);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        ZU_LOG_WARN << "GetVersionInfoString: file not found";
        return std::nullopt;
    }
    const zu::platform::FileVersionRead read = zu::platform::readFileVersion(path);
    if (!read.resource) {
        ZU_LOG_WARN << "GetVersionInfoString: GetFileVersionInfoSizeW failed, error="
                    << static_cast<std::uint32_t>(read.error);
        return std::nullopt;
    }
    const zu::platform::VersionResource& resource = *read.resource;
    const std::u16string field = zu::platform::wideToUtf16(fieldName);

    std::optional<zu::platform::VersionValue> found;
    const auto tryBlock = [&](const std::u16string& subBlock) {
        const auto value = resource.query(std::u16string_view(subBlock));
        if (value && value->length != 0 && value->offset < resource.bytes().size())
            found = value;
        return found.has_value();
    };
    for (const zu::platform::Translation& pair : resource.translations()) {
        if (fieldName.size() > kMaxFieldName) {
            ZU_LOG_WARN << "GetVersionInfoString: fieldName too long (" << fieldName.size() << ")";
            return std::nullopt;
        }
        if (tryBlock(u"\\StringFileInfo\\" + pair.blockName() + u"\\" + field))
            break;
    }
    if (!found && !tryBlock(u"\\StringFileInfo\\040904B0\\" + field))
        tryBlock(u"\\StringFileInfo\\080404B0\\" + field);
    if (!found) {
        ZU_LOG_WARN << "GetVersionInfoString: field not found in version info";
        return std::nullopt;
    }
    return zu::platform::utf16ToWide(resource.textOf(*found));
}

std::wstring FileUtil::GetLegalCopyright(const std::wstring& filePath) {
    return GetVersionInfoString(filePath, L"LegalCopyright").value_or(L"");
}

std::wstring FileUtil::GetProductName(const std::wstring& filePath) {
    return GetVersionInfoString(filePath, L"ProductName").value_or(L"");
}

bool ReadPECertTableOffset(const zu::platform::ImageSource& image, std::uint32_t& offset,
                           std::uint32_t& size) {
    const std::uint64_t fileSize = image.size();
    if (0x3C + 4 > fileSize) {
        ZU_LOG_WARN << "ReadPECertTableOffset: ReadFile e_lfanew failed";
        return false;
    }
    const auto peOffset = image.readU32(0x3C);
    if (!peOffset) {
        ZU_LOG_WARN << "ReadPECertTableOffset: ReadFile e_lfanew failed";
        return false;
    }
    const std::uint64_t pe = *peOffset;
    if (pe >= fileSize) {
        ZU_LOG_WARN << "ReadPECertTableOffset: SetFilePointerEx(PE sig) failed, peOffset=" << pe;
        return false;
    }
    const auto signature = image.readBytes(pe, 4);
    if (!signature) {
        ZU_LOG_WARN << "ReadPECertTableOffset: ReadFile PE sig failed";
        return false;
    }
    if ((*signature)[0] != 'P' || (*signature)[1] != 'E' || (*signature)[2] != 0 || (*signature)[3] != 0) {
        ZU_LOG_WARN << "ReadPECertTableOffset: PE signature mismatch";
        return false;
    }
    const std::uint64_t optionalHeader = pe + 24;
    if (optionalHeader >= fileSize) {
        ZU_LOG_WARN << "ReadPECertTableOffset: SetFilePointerEx(opt header) failed";
        return false;
    }
    const auto magic = image.readU16(optionalHeader);
    if (!magic) {
        ZU_LOG_WARN << "ReadPECertTableOffset: ReadFile optMagic failed";
        return false;
    }
    if (*magic != 0x10B && *magic != 0x20B) {
        ZU_LOG_WARN << "ReadPECertTableOffset: unknown optMagic";
        return false;
    }
    // The directory count and the optional header's declared size must both cover entry 4; a
    // header that lies about them would otherwise make section-table bytes read as an entry.
    const bool is64 = *magic == 0x20B;
    const std::uint64_t countField = optionalHeader + (is64 ? 108 : 92);
    const std::uint64_t entryInHeader = is64 ? 144 : 128;
    const auto optionalSize = image.readU16(pe + 20);
    const auto directoryCount = image.readU32(countField);
    if (!optionalSize || !directoryCount || *directoryCount <= 4 || *optionalSize < entryInHeader + 8) {
        ZU_LOG_WARN << "ReadPECertTableOffset: no certificate directory (NumberOfRvaAndSizes="
                    << directoryCount.value_or(0) << ", SizeOfOptionalHeader=" << optionalSize.value_or(0)
                    << ")";
        return false;
    }
    const std::uint64_t entry = optionalHeader + entryInHeader;
    if (entry >= fileSize) {
        ZU_LOG_WARN << "ReadPECertTableOffset: SetFilePointerEx(sec dir) failed";
        return false;
    }
    const auto certOffset = image.readU32(entry);
    const auto certSize = image.readU32(entry + 4);
    if (!certOffset || !certSize) {
        ZU_LOG_WARN << "ReadPECertTableOffset: ReadFile certEntry failed";
        return false;
    }
    offset = *certOffset;
    size = *certSize;
    if (size == 0)
        ZU_LOG_INFO << "ReadPECertTableOffset: no certificate table present";
    else
        ZU_LOG_INFO << "ReadPECertTableOffset: certOffset=" << offset << ", certSize=" << size;
    return true;
}

std::vector<std::uint8_t> ReadFileBytes(const std::wstring& filePath, std::uint64_t limit) {
    const std::string path = WideToUtf8(filePath);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff end = in.tellg();
    if (end <= 0) {
        ZU_LOG_WARN << "ReadFileBytes: empty or unreadable file: " << path;
        return {};
    }
    const auto size = static_cast<std::uint64_t>(end);
    if (size > limit) {
        ZU_LOG_WARN << "ReadFileBytes: file too large (" << size << " bytes, max=" << limit << "): " << path;
        return {};
    }
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (in.bad()) {
        ZU_LOG_WARN << "ReadFileBytes: failed to read file data: " << path;
        return {};
    }
    if (got < size) {
        ZU_LOG_WARN << "ReadFileBytes: partial read, expected " << size << " bytes, got " << got << ": "
                    << path;
        return {};
    }
    return bytes;
}

std::optional<std::string> FindJsonStringValue(const std::uint8_t* data, std::size_t size,
                                               const std::string& key) {
    if (!data || size == 0)
        return std::nullopt;
    const std::string needle = "\"" + key + "\"";
    const auto* begin = data;
    const auto* end = data + size;
    std::size_t from = 0;
    while (from < size) {
        const auto* hit = std::search(begin + from, end, needle.begin(), needle.end());
        if (hit == end)
            return std::nullopt;
        const std::size_t at = static_cast<std::size_t>(hit - begin);
        from = at + 1;  // the next candidate, whatever happens to this one

        std::size_t i = at + needle.size();
        while (i < size && isBlank(data[i]))
            ++i;
        if (i >= size || data[i] != ':')
            continue;
        ++i;
        while (i < size && isBlank(data[i]))
            ++i;
        if (i >= size || data[i] != '"')
            continue;
        if (at == 0)
            continue;

        // The enclosing object's start, walking back outside strings.
        std::optional<std::size_t> open;
        int depth = 0;
        bool inString = false;
        for (std::size_t j = at; j-- > 0;) {
            if (isQuote(data, j)) {
                inString = !inString;
            } else if (!inString && data[j] == '}') {
                ++depth;
            } else if (!inString && data[j] == '{') {
                if (depth == 0) {
                    open = j;
                    break;
                }
                --depth;
            }
        }
        if (!open)
            continue;
        // Its end, walking forward from the brace.
        std::optional<std::size_t> close;
        depth = 1;
        inString = false;
        for (std::size_t j = *open + 1; j < size; ++j) {
            if (isQuote(data, j)) {
                inString = !inString;
            } else if (!inString && data[j] == '{') {
                ++depth;
            } else if (!inString && data[j] == '}') {
                if (depth == 1) {
                    close = j;
                    break;
                }
                --depth;
            }
        }
        if (!close)
            continue;
        const nlohmann::json object =
            nlohmann::json::parse(begin + *open, begin + *close + 1, nullptr, true, false);
        if (object.is_object()) {
            const auto it = object.find(key);
            if (it != object.end() && it->is_string())
                return it->get<std::string>();
        }
    }
    return std::nullopt;
}

std::optional<std::string> ReadPackageNameFromPE(const std::wstring& filePath) {
    const std::string path = WideToUtf8(filePath);
    try {
        const std::vector<std::uint8_t> bytes = ReadFileBytes(filePath, kPackageFileLimit);
        if (bytes.empty()) {
            ZU_LOG_WARN << "ReadPackageNameFromPE: failed to read file: " << path;
            return std::nullopt;
        }
        auto value = FindJsonStringValue(bytes.data(), bytes.size(), "packageName");
        if (!value) {
            ZU_LOG_WARN << "ReadPackageNameFromPE: packageName not found in " << path;
            return std::nullopt;
        }
        ZU_LOG_WARN << "ReadPackageNameFromPE: found packageName from raw data, value=" << *value;
        return value;
    } catch (const std::bad_alloc& e) {
        ZU_LOG_ERROR << "ReadPackageNameFromPE: memory allocation failed: " << e.what();
    } catch (const std::exception& e) {
        ZU_LOG_ERROR << "ReadPackageNameFromPE: exception: " << e.what();
    }
    return std::nullopt;
}

std::optional<std::string> ReadPackageNameFromVersionInfo(const std::wstring& filePath) {
    const auto value = FileUtil::GetVersionInfoString(filePath, L"PackageName");
    if (!value || value->empty()) {
        ZU_LOG_WARN << "ReadPackageNameFromVersionInfo: PackageName not found in version info of "
                    << filePath;
        return std::nullopt;
    }
    std::string utf8 = WideToUtf8(*value);
    ZU_LOG_INFO << "ReadPackageNameFromVersionInfo: found PackageName=" << utf8;
    return utf8;
}

}  // namespace zu::util
