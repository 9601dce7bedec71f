#include "installer/core/file_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <string_view>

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

namespace {

// The candidates of FindJsonStringValue in one pass. Walking back from a candidate outside strings,
// a brace counts when the unescaped quotes between it and the candidate are even in number: when the
// quotes before the brace have the same parity as the quotes before the candidate. So each parity
// keeps a stack of its open braces ('}' drops the top, ignored on an empty stack): the top is the
// brace the backward walk stops at, and the '}' that drops it is where the forward walk stops.
// Offset is the narrowest type that holds every position, to keep the stacks small.
template <typename Offset>
std::optional<std::string> findJsonStringValue(const std::uint8_t* data, std::size_t size,
                                               const std::string& key) {
    constexpr Offset kNone = std::numeric_limits<Offset>::max();
    struct Object {
        Offset open;
        Offset close;
    };
    struct OpenBrace {
        Offset at;
        Offset object;  // index + 1 into objects once a candidate lies inside it, else 0
    };
    std::vector<Object> objects;
    std::vector<Offset> candidates;  // in order: index + 1 of the enclosing object
    std::vector<OpenBrace> open[2];

    const std::string needle = "\"" + key + "\"";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto candidateAt = [&](std::size_t at) {
        std::size_t i = at + needle.size();
        while (i < size && isBlank(data[i]))
            ++i;
        if (i >= size || data[i] != ':')
            return false;
        ++i;
        while (i < size && isBlank(data[i]))
            ++i;
        return i < size && data[i] == '"' && at != 0;
    };

    std::size_t next = text.find(needle);
    bool odd = false;  // the parity of the unescaped quotes before x
    for (std::size_t x = 0; x < size; ++x) {
        if (x == next) {
            if (candidateAt(x)) {
                // Without an open brace the backward walk reaches the start: no candidate.
                if (auto& stack = open[odd]; !stack.empty()) {
                    if (stack.back().object == 0) {
                        objects.push_back({stack.back().at, kNone});
                        stack.back().object = static_cast<Offset>(objects.size());
                    }
                    candidates.push_back(stack.back().object);
                }
            }
            next = text.find(needle, x + 1);
        }
        if (isQuote(data, x)) {
            odd = !odd;
        } else if (data[x] == '{') {
            open[odd].push_back({static_cast<Offset>(x), 0});
        } else if (data[x] == '}' && !open[odd].empty()) {
            if (const Offset object = open[odd].back().object)
                objects[object - 1].close = static_cast<Offset>(x);
            open[odd].pop_back();
        }
    }
    open[0] = {};
    open[1] = {};

    // In candidate order, each enclosing object parsed once.
    std::vector<bool> parsed(objects.size());
    for (const Offset index : candidates) {
        if (parsed[index - 1] || objects[index - 1].close == kNone)
            continue;
        parsed[index - 1] = true;
        const Object& found = objects[index - 1];
        const nlohmann::json object =
            nlohmann::json::parse(data + found.open, data + found.close + 1, nullptr, true, false);
        if (object.is_object()) {
            const auto it = object.find(key);
            if (it != object.end() && it->is_string())
                return it->get<std::string>();
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> FindJsonStringValue(const std::uint8_t* data, std::size_t size,
                                               const std::string& key) {
    if (!data || size == 0)
        return std::nullopt;
    if (size < std::numeric_limits<std::uint32_t>::max())
        return findJsonStringValue<std::uint32_t>(data, size, key);
    return findJsonStringValue<std::size_t>(data, size, key);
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
