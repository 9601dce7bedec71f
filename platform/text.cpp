/*
 * Converts between UTF-8, UTF-16 and wide text by decoding one code point at a time and encoding
 * it again in the target form. The decoders and encoders turn anything that is not a Unicode
 * scalar value into U+FFFD, so the output is always well-formed. Wide characters are treated as
 * whole code points. asciiLower changes only the bytes A–Z.
 */
#include "platform/text.h"

#include <cstdint>

namespace zu::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Scalar values are code points up to 0x10FFFF, excluding the surrogate range D800–DFFF.
bool isScalar(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Decodes one UTF-8 sequence at s[i]; advances i. Malformed or overlong sequences give
// U+FFFD and consume one byte, so decoding always makes progress.
char32_t decodeUtf8(const std::string& s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t c = 0;
    // The lead byte's high bits give the sequence length and its low bits start the value; for
    // example, 0xE9 matches 1110xxxx, so len is 3 and c starts as 0x9.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        c = b0 & 0x07;
    } else {
        ++i;
        return kReplacement;
    }
    // Only the lead byte is consumed, so the remaining bytes are decoded on their own; "\xE6\xB8"
    // therefore gives two U+FFFD.
    if (i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // On a bad continuation byte, only the lead is skipped, so that byte is examined again as
        // a possible start.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // The smallest value each length may encode: "\xC0\xAF" decodes to 0x2F, which is below
    // kMin[2] = 0x80, so it is overlong and rejected.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // "\xED\xA0\x80" decodes to 0xD800, a surrogate; only the lead is consumed, so the two bytes
    // after it each give another U+FFFD, three in all.
    if (c < kMin[len] || !isScalar(c)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (!isScalar(c))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For example, U+00E9 becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (!isScalar(c))
        c = kReplacement;
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // The 20 bits left after subtracting 0x10000 are split 10/10; U+1F600 gives 0xF600, so the
        // high unit is 0xD800+0x3D = 0xD83D and the low unit is 0xDC00+0x200 = 0xDE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Decodes one UTF-16 unit or pair at s[i]; a lone surrogate gives U+FFFD.
char32_t decodeUtf16(const std::u16string& s, size_t& i) {
    const char16_t u = s[i++];
    // A high surrogate followed by a low one combines into one code point and consumes both units;
    // any other surrogate consumes one unit and gives U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i++] - 0xDC00);
    }
    if (u >= 0xD800 && u <= 0xDFFF)
        return kReplacement;
    return u;
}

char32_t wideChar(wchar_t w) {
    // Going through uint32_t turns a negative wchar_t into a large value, which isScalar then
    // rejects.
    const auto c = static_cast<char32_t>(static_cast<uint32_t>(w));
    return isScalar(c) ? c : kReplacement;
}

}  // namespace

std::wstring utf8ToWide(const std::string& utf8) {
    std::wstring out;
    // UTF-8 decoding gives at most one code point per byte, so this reserve is an upper bound.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();)
        out += static_cast<wchar_t>(decodeUtf8(utf8, i));
    return out;
}

std::string wideToUtf8(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide)
        appendUtf8(out, wideChar(w));
    return out;
}

std::u16string utf8ToUtf16(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();)
        appendUtf16(out, decodeUtf8(utf8, i));
    return out;
}

std::string utf16ToUtf8(const std::u16string& utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size();)
        appendUtf8(out, decodeUtf16(utf16, i));
    return out;
}

std::u16string wideToUtf16(const std::wstring& wide) {
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t w : wide)
        appendUtf16(out, wideChar(w));
    return out;
}

std::wstring utf16ToWide(const std::u16string& utf16) {
    std::wstring out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size();)
        out += static_cast<wchar_t>(decodeUtf16(utf16, i));
    return out;
}

// Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so they never fall in A–Z and stay
// unchanged.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::wstring asciiLower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

}  // namespace zu::platform
