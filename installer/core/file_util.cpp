#include "installer/core/file_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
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

// A stack in blocks of 1 MiB that never move: data with millions of open braces grows it without
// copying it and touches each page once.
template <typename T>
class BlockStack {
public:
    bool empty() const { return m_size == 0; }
    T& back() { return m_blocks[(m_size - 1) / kPerBlock][(m_size - 1) % kPerBlock]; }
    void push_back(const T& value) {
        if (m_size == m_blocks.size() * kPerBlock)
            m_blocks.push_back(std::make_unique<T[]>(kPerBlock));
        m_blocks[m_size / kPerBlock][m_size % kPerBlock] = value;
        ++m_size;
    }
    void pop_back() { --m_size; }

private:
    static constexpr std::size_t kPerBlock = (std::size_t{1} << 20) / sizeof(T);
    std::vector<std::unique_ptr<T[]>> m_blocks;
    std::size_t m_size = 0;
};

// What parsing the bytes of an object from its '{' to its '}' alone gives.
enum class Outcome : std::uint8_t { Unknown, NoValue, Value, Fails };

// An enclosing object of candidates, found closed.
template <typename Offset>
struct CandidateObject {
    Offset rank;  // of its first candidate among all candidates
    Offset open;
    Offset close;
    Outcome outcome;
};

// An input iterator over the bytes that tells where the parser has read to.
class TrackedInput {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedInput(const char* at, const char** read) : m_at(at), m_read(read) {}
    reference operator*() const { return *m_at; }
    TrackedInput& operator++() {
        *m_read = ++m_at;
        return *this;
    }
    TrackedInput operator++(int) {
        TrackedInput before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedInput& other) const { return m_at == other.m_at; }
    bool operator!=(const TrackedInput& other) const { return m_at != other.m_at; }

private:
    const char* m_at;
    const char** m_read;
};

// Follows one parse (SAX) of a candidate object's bytes and settles, besides that object, every
// candidate object the parse meets as an object at its '{': JSON inside a value reads the same
// as alone, so such an object holds the key with a string value (Value) or not (NoValue) when it
// ends at its '}', and its bytes alone fail to parse when it ends elsewhere or the parse fails
// inside it (Fails). With `value` set it also takes the key's last string value of the object
// parsed, and with `raise` it throws the parser's error as parsing the bytes alone would.
template <typename Offset>
class Settler {
public:
    using json = nlohmann::json;

    Settler(std::vector<CandidateObject<Offset>>& objects, std::size_t first, const char* data,
            const char* const& read, const std::string& key, std::string* value, bool raise)
        : m_objects(objects),
          m_first(first),
          m_next(first),
          m_data(data),
          m_read(read),
          m_key(key),
          m_value(value),
          m_raise(raise) {
        m_frames.reserve(objects.size() - first);  // address space only, touched as objects nest
    }

    bool null() { return member(false); }
    bool boolean(bool) { return member(false); }
    bool number_integer(json::number_integer_t) { return member(false); }
    bool number_unsigned(json::number_unsigned_t) { return member(false); }
    bool number_float(json::number_float_t, const json::string_t&) { return member(false); }
    bool binary(json::binary_t&) { return member(false); }
    bool string(json::string_t& text) {
        if (m_value && !m_frames.empty() && m_levels.back() == kCandidate && m_frames.back().keyPending &&
            m_frames.back().index == m_first)
            *m_value = text;
        return member(true);
    }
    bool start_object(std::size_t) {
        member(false);
        const auto at = static_cast<Offset>(m_read - m_data - 1);
        // Objects start in increasing order within one parse.
        while (m_next < m_objects.size() && m_objects[m_next].open < at)
            ++m_next;
        if (m_next < m_objects.size() && m_objects[m_next].open == at) {
            m_levels.push_back(kCandidate);
            m_frames.push_back({static_cast<Offset>(m_next), false, false});
        } else {
            m_levels.push_back(kObject);
        }
        return true;
    }
    bool key(json::string_t& name) {
        if (m_levels.back() == kCandidate)
            m_frames.back().keyPending = name == m_key;
        return true;
    }
    bool end_object() {
        const std::uint8_t level = m_levels.back();
        m_levels.pop_back();
        if (level == kCandidate) {
            const Frame frame = m_frames.back();
            m_frames.pop_back();
            auto& object = m_objects[frame.index];
            const auto at = static_cast<Offset>(m_read - m_data - 1);
            object.outcome = at != object.close ? Outcome::Fails
                             : frame.hasString  ? Outcome::Value
                                                : Outcome::NoValue;
        }
        return true;
    }
    bool start_array(std::size_t) {
        member(false);
        m_levels.push_back(kArray);
        return true;
    }
    bool end_array() {
        m_levels.pop_back();
        return true;
    }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        for (const Frame& frame : m_frames)
            m_objects[frame.index].outcome = Outcome::Fails;
        if (m_raise)
            throw error;
        return false;
    }

private:
    static constexpr std::uint8_t kArray = 0, kObject = 1, kCandidate = 2;
    struct Frame {
        Offset index;
        bool keyPending;  // the last key was the one looked for
        bool hasString;   // its last value was a string
    };

    // A value inside the innermost container: the looked-for key's value when it came last.
    bool member(bool isString) {
        if (!m_frames.empty() && m_levels.back() == kCandidate && m_frames.back().keyPending) {
            m_frames.back().hasString = isString;
            m_frames.back().keyPending = false;
        }
        return true;
    }

    std::vector<CandidateObject<Offset>>& m_objects;  // sorted by their '{'
    std::size_t m_first;
    std::size_t m_next;
    const char* m_data;
    const char* const& m_read;
    const std::string& m_key;
    std::string* m_value;
    bool m_raise;
    std::vector<std::uint8_t> m_levels;  // one per open array or object
    std::vector<Frame> m_frames;         // one per open candidate object
};

// FindJsonStringValue in one pass and one parse of each byte. Walking back from a candidate
// outside strings, a brace counts when the unescaped quotes between it and the candidate are even
// in number: when the quotes before the brace have the parity of those before the candidate. So
// each parity keeps a stack of its open braces ('}' drops the top, ignored on an empty stack): the
// top is the brace the backward walk stops at, the '}' that drops it the one the forward walk
// stops at. Only the first candidate of an object can decide (a later one would parse the same
// bytes), and objects never closed decide nothing. Offset is the narrowest type that holds every
// position, to keep the stacks small.
template <typename Offset>
std::optional<std::string> findJsonStringValue(const std::uint8_t* data, std::size_t size,
                                               const std::string& key) {
    struct OpenBrace {
        Offset at;
        Offset rank;  // 1 + the rank of its first candidate, 0 while none lies inside it
    };
    std::vector<CandidateObject<Offset>> objects;
    BlockStack<OpenBrace> open[2];
    Offset ranks = 0;

    const std::string needle = "\"" + key + "\"";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto candidateAt = [&](std::size_t at) {
        if (text.compare(at, needle.size(), needle) != 0)
            return false;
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

    // Every object has a first candidate of its own and candidates lie at least the key and a ':'
    // apart: room for all objects at once spares copying millions of them as the vector grows
    // (address space only, its pages touched as it fills).
    objects.reserve(size / (needle.size() + 1) + 1);
    bool odd = false;  // the parity of the unescaped quotes before x
    for (std::size_t x = 0; x < size; ++x) {
        if (data[x] == '"') {
            // Without an open brace the backward walk reaches the start: no candidate.
            if (auto& stack = open[odd]; !stack.empty() && stack.back().rank == 0 && candidateAt(x))
                stack.back().rank = ++ranks;
            if (isQuote(data, x))
                odd = !odd;
        } else if (data[x] == '{') {
            open[odd].push_back({static_cast<Offset>(x), 0});
        } else if (data[x] == '}' && !open[odd].empty()) {
            if (const OpenBrace& brace = open[odd].back(); brace.rank != 0)
                objects.push_back({static_cast<Offset>(brace.rank - 1), brace.at, static_cast<Offset>(x),
                                   Outcome::Unknown});
            open[odd].pop_back();
        }
    }
    open[0] = {};
    open[1] = {};  // freed before the parses

    std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.open < b.open; });
    std::vector<Offset> byRank(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i)
        byRank[i] = static_cast<Offset>(i);
    std::sort(byRank.begin(), byRank.end(),
              [&](Offset a, Offset b) { return objects[a].rank < objects[b].rank; });

    const char* const bytes = reinterpret_cast<const char*>(data);
    const char* read = bytes;
    const auto parse = [&](std::size_t index, std::string* value, bool raise) {
        const auto& object = objects[index];
        read = bytes + object.open;
        Settler<Offset> settler(objects, index, bytes, read, key, value, raise);
        nlohmann::json::sax_parse(TrackedInput(bytes + object.open, &read),
                                  TrackedInput(bytes + object.close + 1, &read), &settler,
                                  nlohmann::json::input_format_t::json, true, false);
        return static_cast<std::size_t>(read - (bytes + object.open));
    };
    // Each parse settles the objects inside it, so bytes are parsed again only below a '{' that
    // the quote rule above counts but the parser reads inside a string ("\\" before a quote).
    // Data made of such traps gets a bound instead of a parse per candidate.
    const std::size_t budget = 4 * size + (std::size_t{1} << 20);
    std::size_t parsed = 0;
    for (const Offset index : byRank) {
        if (objects[index].outcome == Outcome::Unknown) {
            parsed += parse(index, nullptr, false);
            if (parsed > budget) {
                ZU_LOG_WARN << "FindJsonStringValue: stopped after parsing " << parsed << " bytes of "
                            << size;
                return std::nullopt;
            }
        }
        if (objects[index].outcome == Outcome::NoValue)
            continue;
        // It decides: parsed once more to take its value or throw its error.
        std::string value;
        parse(index, &value, true);
        if (objects[index].outcome == Outcome::Value)
            return value;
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
