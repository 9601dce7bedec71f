#include "installer/core/file_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// Text for a log line: at most its first 256 bytes, never cutting a UTF-8 sequence, then how long
// it was. A package name can be as long as the file it came from.
std::string logged(std::string_view text) {
    constexpr std::size_t kMax = 256;
    if (text.size() <= kMax)
        return std::string(text);
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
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

// How many objects deep the scan follows nesting; a candidate's object nested deeper may give no
// value. Keeps the scan's memory small and fixed, whatever the bytes.
constexpr std::size_t kMaxObjects = 512;
static_assert((kMaxObjects & (kMaxObjects - 1)) == 0, "a power of two, for the ring of frames");

// 2^1024 - 2^970: a number of this magnitude or more parses to infinity, which the JSON parser
// refuses. Its significant digits, compared with a number's as they arrive.
constexpr std::string_view kOverflowDigits =
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207"
    "096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764"
    "475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177"
    "904174497792";
constexpr int kOverflowExponent = 308;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text of a JSON string that the scan has found well formed, from its opening quote.
std::string decodeString(const std::uint8_t* at) {
    std::string out;
    std::u16string units;  // \u escapes in a row, converted together (a surrogate pair among them)
    const auto flush = [&] {
        out += zu::platform::utf16ToUtf8(units);
        units.clear();
    };
    for (++at; *at != '"'; ++at) {
        if (at[0] == '\\' && at[1] == 'u') {
            char16_t unit = 0;
            for (int k = 2; k < 6; ++k)
                unit = static_cast<char16_t>(unit * 16 + hexValue(at[k]));
            units += unit;
            at += 5;
            continue;
        }
        if (!units.empty())
            flush();
        if (*at != '\\') {
            const std::uint8_t* end = at;
            while (*end != '"' && *end != '\\')
                ++end;
            out.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at));
            at = end - 1;
            continue;
        }
        const char escaped = static_cast<char>(*++at);
        const std::string_view kFrom = "bfnrt", kTo = "\b\f\n\r\t";
        const std::size_t known = kFrom.find(escaped);
        out += known == std::string_view::npos ? escaped : kTo[known];  // else " \ /
    }
    flush();
    return out;
}

// Bytes that matter to a lane with no parse running, and bytes a plain string goes on with.
const std::array<bool, 256> kStops = [] {
    std::array<bool, 256> stops{};
    stops['"'] = stops['{'] = stops['}'] = true;
    return stops;
}();
const std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\' && c != '{' && c != '}';
    return plain;
}();

// One '{' the quote rule counts, and what is known of parsing the bytes from it to its '}' alone.
struct Frame {
    std::size_t open = 0;
    std::size_t rank = kNone;     // its first candidate
    std::size_t valueAt = kNone;  // opening quote of the key's last value, when that was a string
    std::size_t failAt = kNone;   // where parsing it alone fails
    const char* why = nullptr;
    std::size_t arrays = 0;    // arrays open inside it, above its own level
    bool keyIsTarget = false;  // the last key of its own level is the one looked for
};

// What the scan settles on: the closed object with the earliest first candidate that gives a value
// or fails to parse.
struct Decision {
    std::size_t rank = kNone;
    Frame frame;
    bool fails = false;
};

// The braces of one quote parity ('{' and '}' at positions with that many unescaped quotes before
// them) and the one JSON parse that may be running over them. Every object of a parse that is
// still valid is open above the parse's first one, so one lexer state serves them all; an object
// opened where the parse cannot take it starts a parse of its own.
class Lane {
public:
    explicit Lane(const std::string& key) : m_key(key) {}

    bool parsing() const { return m_parsing > 0; }
    bool inPlainString() const {
        return m_parsing > 0 && (m_token == Token::String || m_token == Token::Key) && m_string == Str::Plain;
    }

    // Takes a run of printable ASCII (no quote, backslash or brace) inside the string in progress.
    void plainRun(const std::uint8_t* run, std::size_t count) {
        if (m_token != Token::Key || count == 0)
            return;
        if (m_keyAt <= m_key.size() && count <= m_key.size() - m_keyAt &&
            std::memcmp(run, m_key.data() + m_keyAt, count) == 0)
            m_keyAt += count;
        else
            m_keyAt = kNone - 1;  // never the key's length again
    }
    Frame* top() { return m_count > 0 ? &at(m_count - 1) : nullptr; }

    // Where a candidate at this lane's quote is ranked: its object's first candidate, or, inside an
    // object that nesting pushed out, the first such hidden candidate; null outside every object.
    std::size_t* rankSlot() {
        if (m_count > 0)
            return &at(m_count - 1).rank;
        return m_lost > 0 ? &m_hiddenRank : nullptr;
    }
    // The first candidate of an object that nesting pushed out (kNone: none). The scan cannot tell
    // whether that object gives a value or fails to parse, so nothing ranked after it may decide.
    std::size_t hiddenRank() const { return m_hiddenRank; }

    void openBrace(std::size_t i) {
        finishScalar(i);
        const bool nested = m_parsing > 0 && valuePosition();
        if (m_parsing > 0 && !nested)
            fail(i, "unexpected '{'");
        if (nested)
            valueStarts(false, i);
        if (m_count == kMaxObjects) {  // the outermost goes: nesting deeper than the scan follows
            m_hiddenRank = std::min(m_hiddenRank, at(0).rank);
            m_start = (m_start + 1) % kMaxObjects;
            --m_count;
            ++m_lost;
            m_parsing = std::min(m_parsing, m_count);
        }
        Frame& frame = at(m_count++);
        frame = Frame{};
        frame.open = i;
        if (m_parsing == 0)
            m_token = Token::None;
        ++m_parsing;
        m_expect = Expect::KeyOrEnd;
    }

    // Returns the object that the '}' closes, with whether parsing it alone failed; null when the
    // brace closes none the scan still knows.
    const Frame* closeBrace(std::size_t i, bool& fails) {
        if (m_count == 0) {
            m_lost -= m_lost > 0;
            return nullptr;
        }
        finishScalar(i);
        Frame& frame = at(m_count - 1);
        if (m_parsing > 0) {
            if (frame.arrays != 0 || (m_expect != Expect::KeyOrEnd && m_expect != Expect::CommaOrEnd))
                fail(i, "unexpected '}'");
            else if (--m_parsing > 0)
                m_expect = Expect::CommaOrEnd;
        }
        fails = frame.failAt != kNone;
        --m_count;
        return &frame;
    }

    // A byte outside strings for this lane (never a brace).
    void structural(std::uint8_t c, std::size_t i) {
        if (m_parsing == 0)
            return;
        if (m_token == Token::Number && number(c))
            return;
        if (m_token == Token::Literal) {
            if (c != static_cast<std::uint8_t>(m_literal[m_literalAt]))
                return fail(i, "invalid literal");
            if (m_literal[++m_literalAt] == '\0')
                valueDone();
            return;
        }
        finishScalar(i);
        if (m_parsing == 0)
            return;
        Frame& frame = at(m_count - 1);
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                return;
            case '"':
                if (m_expect == Expect::KeyOrEnd || m_expect == Expect::Key) {
                    m_token = Token::Key;
                    m_keyAt = 0;
                } else if (valuePosition()) {
                    valueStarts(true, i);
                    m_token = Token::String;
                } else {
                    return fail(i, "unexpected string");
                }
                m_string = Str::Plain;
                m_high = 0;
                return;
            case ':':
                if (m_expect != Expect::Colon)
                    return fail(i, "unexpected ':'");
                m_expect = Expect::Value;
                return;
            case ',':
                if (m_expect != Expect::CommaOrEnd)
                    return fail(i, "unexpected ','");
                m_expect = frame.arrays > 0 ? Expect::Value : Expect::Key;
                return;
            case '[':
                if (!valuePosition())
                    return fail(i, "unexpected '['");
                valueStarts(false, i);
                ++frame.arrays;
                m_expect = Expect::ValueOrEnd;
                return;
            case ']':
                if (frame.arrays == 0 || (m_expect != Expect::ValueOrEnd && m_expect != Expect::CommaOrEnd))
                    return fail(i, "unexpected ']'");
                --frame.arrays;
                m_expect = Expect::CommaOrEnd;
                return;
            case 't':
            case 'f':
            case 'n':
                if (!valuePosition())
                    return fail(i, "unexpected literal");
                valueStarts(false, i);
                m_token = Token::Literal;
                m_literal = c == 't' ? "true" : c == 'f' ? "false" : "null";
                m_literalAt = 1;
                return;
            default:
                if (c != '-' && (c < '0' || c > '9'))
                    return fail(i, "invalid character");
                if (!valuePosition())
                    return fail(i, "unexpected number");
                valueStarts(false, i);
                m_token = Token::Number;
                m_number = Number{};
                number(c);
                return;
        }
    }

    // Takes the bytes from i up to the next quote or brace into the parse, inside a string or
    // outside strings, while the other lane has no use for them; returns where it stopped (at the
    // quote or brace, or after the byte where the parse failed).
    std::size_t stringRun(const std::uint8_t* data, std::size_t i, std::size_t size) {
        for (; i < size && m_parsing > 0 && !kStops[data[i]]; ++i)
            inString(data[i], i, false);
        return i;
    }
    std::size_t structuralRun(const std::uint8_t* data, std::size_t i, std::size_t size) {
        while (i < size && m_parsing > 0 && !kStops[data[i]]) {
            if (const std::size_t next = digitRun(data, i, size); next != i) {
                i = next;
                continue;
            }
            structural(data[i], i);
            ++i;
        }
        return i;
    }

    // Takes the run of digits from i into a long number whose overflow is already decided by its
    // digits so far; returns where the run ends (i when it takes none).
    std::size_t digitRun(const std::uint8_t* data, std::size_t i, std::size_t size) {
        Number& n = m_number;
        if (m_parsing == 0 || m_token != Token::Number)
            return i;
        const bool counted =
            (n.state == Num::Int || n.state == Num::Fraction) && n.significant > 0 && n.order != 0;
        const bool saturated = n.state == Num::Exponent && n.exponent == kExponentCap;
        if (!counted && !saturated)
            return i;
        const std::size_t from = i;
        while (i < size && data[i] >= '0' && data[i] <= '9')
            ++i;
        if (counted) {
            n.significant += i - from;
            if (n.state == Num::Int)
                n.intDigits += static_cast<std::int64_t>(i - from);
        }
        return i;
    }

    // A byte inside a string of this lane's parse; `closes` for the unescaped quote that ends it.
    void inString(std::uint8_t c, std::size_t i, bool closes) {
        if (m_parsing == 0)
            return;
        switch (m_string) {
            case Str::Plain:
                if (closes)
                    return endString(i);
                if (c == '\\') {
                    m_string = Str::Escape;
                } else if (c < 0x20) {
                    fail(i, "control character in a string");
                } else if (c < 0x80) {
                    keyByte(c);
                } else {
                    utf8Lead(c, i);
                }
                return;
            case Str::Utf8:
                if (c < m_utf8Low || c > m_utf8High)
                    return fail(i, "invalid UTF-8 in a string");
                keyByte(c);
                m_utf8Low = 0x80;
                m_utf8High = 0xBF;
                if (--m_utf8Left == 0)
                    m_string = Str::Plain;
                return;
            case Str::Escape:
                m_string = Str::Plain;
                switch (c) {
                    case '"':
                    case '\\':
                    case '/':
                        return keyByte(c);
                    case 'b':
                        return keyByte('\b');
                    case 'f':
                        return keyByte('\f');
                    case 'n':
                        return keyByte('\n');
                    case 'r':
                        return keyByte('\r');
                    case 't':
                        return keyByte('\t');
                    case 'u':
                        m_string = Str::Hex;
                        m_hexLeft = 4;
                        m_unit = 0;
                        return;
                    default:
                        return fail(i, "invalid escape in a string");
                }
            case Str::Hex: {
                const int digit = hexValue(c);
                if (digit < 0)
                    return fail(i, "invalid \\u escape");
                m_unit = m_unit * 16 + static_cast<std::uint32_t>(digit);
                if (--m_hexLeft > 0)
                    return;
                m_string = Str::Plain;
                if (m_high != 0) {
                    if (m_unit < 0xDC00 || m_unit > 0xDFFF)
                        return fail(i, "unpaired surrogate");
                    if (m_token == Token::Key)
                        keyUnits({static_cast<char16_t>(m_high), static_cast<char16_t>(m_unit)});
                    m_high = 0;
                } else if (m_unit >= 0xD800 && m_unit <= 0xDBFF) {
                    m_high = m_unit;
                    m_string = Str::LowBackslash;
                } else if (m_unit >= 0xDC00 && m_unit <= 0xDFFF) {
                    fail(i, "unpaired surrogate");
                } else {
                    if (m_token == Token::Key)
                        keyUnits({static_cast<char16_t>(m_unit)});
                }
                return;
            }
            case Str::LowBackslash:
                if (c != '\\' || closes)
                    return fail(i, "unpaired surrogate");
                m_string = Str::LowU;
                return;
            case Str::LowU:
                if (c != 'u')
                    return fail(i, "unpaired surrogate");
                m_string = Str::Hex;
                m_hexLeft = 4;
                m_unit = 0;
                return;
        }
    }

private:
    enum class Expect : std::uint8_t { KeyOrEnd, Key, Colon, Value, ValueOrEnd, CommaOrEnd };
    enum class Token : std::uint8_t { None, Key, String, Number, Literal };
    enum class Str : std::uint8_t { Plain, Utf8, Escape, Hex, LowBackslash, LowU };
    enum class Num : std::uint8_t { Start, Minus, Zero, Int, Dot, Fraction, E, ESign, Exponent };

    // A number's grammar state and what tells whether it overflows a double.
    struct Number {
        Num state = Num::Start;
        std::uint64_t significant = 0;   // significant digits so far
        std::int64_t intDigits = 0;      // of them, in the integer part
        std::int64_t fractionZeros = 0;  // zeros after the point before the first significant digit
        int order = 0;                   // the digits against kOverflowDigits: <0, 0 (so far equal), >0
        std::int64_t exponent = 0;       // saturated
        bool negativeExponent = false;
    };

    static constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;

    Frame& at(std::size_t index) { return m_frames[(m_start + index) % kMaxObjects]; }
    bool valuePosition() const { return m_expect == Expect::Value || m_expect == Expect::ValueOrEnd; }

    // Every object of the parse fails where it does; the lane waits for the next '{'.
    void fail(std::size_t i, const char* why) {
        for (std::size_t k = m_count - m_parsing; k < m_count; ++k) {
            at(k).failAt = i;
            at(k).why = why;
        }
        m_parsing = 0;
        m_token = Token::None;
    }

    void valueStarts(bool isString, std::size_t i) {
        Frame& frame = at(m_count - 1);
        if (frame.arrays == 0 && frame.keyIsTarget) {
            frame.valueAt = isString ? i : kNone;
            frame.keyIsTarget = false;
        }
    }

    void valueDone() {
        m_token = Token::None;
        m_expect = Expect::CommaOrEnd;
    }

    void endString(std::size_t i) {
        if (m_token == Token::Key) {
            at(m_count - 1).keyIsTarget = m_keyAt == m_key.size();
            m_token = Token::None;
            m_expect = Expect::Colon;
        } else {
            valueDone();
        }
    }

    void keyByte(std::uint8_t c) {
        if (m_token != Token::Key)
            return;
        if (m_keyAt < m_key.size() && static_cast<std::uint8_t>(m_key[m_keyAt]) == c)
            ++m_keyAt;
        else
            m_keyAt = kNone - 1;  // never the key's length again
    }

    void keyUnits(const std::u16string& units) {
        for (const char c : zu::platform::utf16ToUtf8(units))
            keyByte(static_cast<std::uint8_t>(c));
    }

    void utf8Lead(std::uint8_t c, std::size_t i) {
        m_utf8Low = 0x80;
        m_utf8High = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            m_utf8Left = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            m_utf8Left = 2;
            m_utf8Low = c == 0xE0 ? 0xA0 : 0x80;
            m_utf8High = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            m_utf8Left = 3;
            m_utf8Low = c == 0xF0 ? 0x90 : 0x80;
            m_utf8High = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return fail(i, "invalid UTF-8 in a string");
        }
        keyByte(c);
        m_string = Str::Utf8;
    }

    // Takes c into the number; false when c is not part of it (the number ends before c).
    bool number(std::uint8_t c) {
        Number& n = m_number;
        const bool digit = c >= '0' && c <= '9';
        switch (n.state) {
            case Num::Start:
                if (c == '-') {
                    n.state = Num::Minus;
                    return true;
                }
                [[fallthrough]];
            case Num::Minus:
                if (!digit)
                    return false;
                n.state = c == '0' ? Num::Zero : Num::Int;
                if (c != '0')
                    significantDigit(c, true);
                return true;
            case Num::Zero:
            case Num::Int:
                if (digit && n.state == Num::Int) {
                    significantDigit(c, true);
                    return true;
                }
                if (c == '.') {
                    n.state = Num::Dot;
                    return true;
                }
                if (c == 'e' || c == 'E') {
                    n.state = Num::E;
                    return true;
                }
                return false;
            case Num::Dot:
            case Num::Fraction:
                if (digit) {
                    n.state = Num::Fraction;
                    if (n.significant == 0 && c == '0')
                        ++n.fractionZeros;
                    else
                        significantDigit(c, false);
                    return true;
                }
                if (n.state == Num::Fraction && (c == 'e' || c == 'E')) {
                    n.state = Num::E;
                    return true;
                }
                return false;
            case Num::E:
                if (c == '+' || c == '-') {
                    n.negativeExponent = c == '-';
                    n.state = Num::ESign;
                    return true;
                }
                [[fallthrough]];
            case Num::ESign:
            case Num::Exponent:
                if (!digit)
                    return false;
                n.state = Num::Exponent;
                n.exponent = std::min<std::int64_t>(n.exponent * 10 + (c - '0'), kExponentCap);
                return true;
        }
        return false;
    }

    void significantDigit(std::uint8_t c, bool integerPart) {
        Number& n = m_number;
        if (n.order == 0 && n.significant < kOverflowDigits.size())
            n.order = static_cast<int>(c) - static_cast<int>(kOverflowDigits[n.significant]);
        ++n.significant;
        n.intDigits += integerPart;
    }

    // Ends a number or literal in progress before the byte at i; a number must be complete and
    // finite, a literal complete.
    void finishScalar(std::size_t i) {
        if (m_parsing == 0)
            return;
        if (m_token == Token::Literal)
            return fail(i, "invalid literal");
        if (m_token != Token::Number)
            return;
        const Number& n = m_number;
        if (n.state != Num::Zero && n.state != Num::Int && n.state != Num::Fraction &&
            n.state != Num::Exponent)
            return fail(i, "invalid number");
        if (n.significant > 0) {
            const std::int64_t lead = n.intDigits > 0 ? n.intDigits - 1 : -(n.fractionZeros + 1);
            const std::int64_t order = lead + (n.negativeExponent ? -n.exponent : n.exponent);
            const bool atLeast = n.order > 0 || (n.order == 0 && n.significant >= kOverflowDigits.size());
            if (order > kOverflowExponent || (order == kOverflowExponent && atLeast))
                return fail(i, "number overflow");
        }
        valueDone();
    }

    const std::string& m_key;
    Frame m_frames[kMaxObjects];
    std::size_t m_start = 0;           // ring index of the outermost frame kept
    std::size_t m_count = 0;           // frames kept
    std::size_t m_lost = 0;            // open braces below them that nesting pushed out
    std::size_t m_hiddenRank = kNone;  // the first candidate in an object pushed out
    std::size_t m_parsing = 0;         // the topmost frames that one valid parse holds open
    Expect m_expect = Expect::KeyOrEnd;
    Token m_token = Token::None;
    Str m_string = Str::Plain;
    std::size_t m_keyAt = 0;
    std::uint8_t m_utf8Low = 0, m_utf8High = 0;
    int m_utf8Left = 0;
    int m_hexLeft = 0;
    std::uint32_t m_unit = 0, m_high = 0;
    const char* m_literal = "";
    int m_literalAt = 0;
    Number m_number;
};

// FindJsonStringValue in one pass over the bytes. Walking back from a candidate outside strings,
// a brace counts when the unescaped quotes between it and the candidate are even in number: when
// the quotes before the brace have the parity of those before the candidate. So each parity keeps
// its open braces ('}' drops the top, ignored when there is none): the top is the brace the
// backward walk stops at, the '}' that drops it the one the forward walk stops at. A quote is
// escaped by an odd run of backslashes before it, as in JSON, so the parity rule and a JSON parse
// from any of the braces read the same strings until that parse fails; each lane runs that parse
// along. Objects are judged in the order of their first candidates: the earliest closed one that
// holds the key with a string value, or that fails to parse, decides.
std::optional<std::string> findJsonStringValue(const std::uint8_t* data, std::size_t size,
                                               const std::string& key) {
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
        return i < size && data[i] == '"';
    };
    const auto escaped = [&](std::size_t at) {
        std::size_t run = 0;
        while (run < at && data[at - 1 - run] == '\\')
            ++run;
        return run % 2 == 1;
    };
    std::vector<Lane> lanes(2, Lane(key));
    Decision decision;
    bool odd = false;  // the parity of the unescaped quotes before i
    for (std::size_t i = 0; i < size; ++i) {
        Lane& outside = lanes[odd];  // the lane for which byte i lies outside strings
        Lane& inside = lanes[!odd];
        if (!outside.parsing()) {
            if (!inside.parsing()) {
                while (i < size && !kStops[data[i]])
                    ++i;
            } else if (inside.inPlainString()) {
                const std::size_t from = i;
                while (i < size && kPlain[data[i]])
                    ++i;
                inside.plainRun(data + from, i - from);
            } else {
                i = inside.stringRun(data, i, size);
            }
        } else if (!inside.parsing()) {
            i = outside.structuralRun(data, i, size);
        }
        if (i == size)
            break;
        const std::uint8_t c = data[i];
        if (c == '"') {
            if (std::size_t* rank = outside.rankSlot(); rank && *rank == kNone && candidateAt(i))
                *rank = i;
            const bool closes = !escaped(i);
            if (closes)
                outside.structural(c, i);
            inside.inString(c, i, closes);
            odd ^= closes;
        } else if (c == '{') {
            outside.openBrace(i);
            inside.inString(c, i, false);
        } else if (c == '}') {
            bool fails = false;
            const Frame* frame = outside.closeBrace(i, fails);
            if (frame && frame->rank < decision.rank && (fails || frame->valueAt != kNone))
                decision = {frame->rank, *frame, fails};
            inside.inString(c, i, false);
        } else {
            outside.structural(c, i);
            inside.inString(c, i, false);
        }
    }
    if (decision.rank == kNone || std::min(lanes[0].hiddenRank(), lanes[1].hiddenRank()) < decision.rank)
        return std::nullopt;
    if (decision.fails) {
        const Frame& frame = decision.frame;
        throw nlohmann::json::parse_error::create(
            101, frame.failAt - frame.open + 1,
            "syntax error while parsing the object at byte " + std::to_string(frame.open) + " - " + frame.why,
            nullptr);
    }
    return decodeString(data + decision.frame.valueAt);
}

}  // namespace

std::optional<std::string> FindJsonStringValue(const std::uint8_t* data, std::size_t size,
                                               const std::string& key) {
    if (!data || size == 0)
        return std::nullopt;
    return findJsonStringValue(data, size, key);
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
        ZU_LOG_WARN << "ReadPackageNameFromPE: found packageName from raw data, value=" << logged(*value);
        return value;
    } catch (const std::bad_alloc& e) {
        ZU_LOG_ERROR << "ReadPackageNameFromPE: memory allocation failed: " << e.what();
    } catch (const std::exception& e) {
        ZU_LOG_ERROR << "ReadPackageNameFromPE: exception: " << logged(e.what());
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
