/*
 * Builds the upload request body and provides its inverses: records are joined into a JSON array
 * text, gzip-compressed with zlib, base64-encoded and percent-encoded into a form field. The
 * decode functions return nullopt on malformed input rather than partial output; gzipCompress
 * reports its failures through writeError.
 */
#include "analytics/upload_body.h"

#include <zlib.h>

#include "analytics/kit_console.h"

namespace zu::analytics {

std::optional<std::string> gzipCompress(std::string_view data) {
    z_stream stream{};
    // windowBits 31 asks zlib for a gzip header and trailer instead of a zlib one; level 9 is the
    // highest compression.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        writeError("deflateInit2 failed while compressing.");
        return std::nullopt;
    }
    // Sized by deflateBound so a single Z_FINISH call has room for the whole stream; anything
    // short of Z_STREAM_END is reported and treated as failure.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int code = deflate(&stream, Z_FINISH);
    if (code != Z_STREAM_END) {
        writeError("Exception during zlib compression: (" + std::to_string(code) + ") " +
                   (stream.msg ? stream.msg : ""));
        deflateEnd(&stream);
        return std::nullopt;
    }
    // total_out is the compressed length; the unused tail of the bound-sized buffer is cut off.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::optional<std::string> gzipDecompress(std::string_view data) {
    z_stream stream{};
    if (inflateInit2(&stream, 47) != Z_OK)
        return std::nullopt;  // 47: gzip or zlib header
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[16384];
    int code = Z_OK;
    // Output comes in 16 KiB pieces until the stream ends; bytes after the end of the first stream
    // are ignored.
    while (code != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        code = inflate(&stream, Z_NO_FLUSH);
        if (code != Z_OK && code != Z_STREAM_END) {
            inflateEnd(&stream);
            return std::nullopt;
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
        // Z_OK with the input exhausted and the buffer not filled means inflate wants input that
        // will never come.
        if (code == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            inflateEnd(&stream);
            return std::nullopt;  // truncated stream
        }
    }
    inflateEnd(&stream);
    return out;
}

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
}  // namespace

std::string base64Encode(std::string_view data) {
    std::string out;
    // Every 3 input bytes, or a padded remainder, become 4 characters: 4 bytes reserve 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t n =
            (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) | uint8_t(data[i + 2]);
        out.push_back(kBase64Alphabet[(n >> 18) & 63]);
        out.push_back(kBase64Alphabet[(n >> 12) & 63]);
        out.push_back(kBase64Alphabet[(n >> 6) & 63]);
        out.push_back(kBase64Alphabet[n & 63]);
    }
    const std::size_t rest = data.size() - i;
    if (rest) {
        // One leftover byte yields two characters and "=="; two yield three characters and "=".
        // For "A", n is 0x410000 and both indices are 16, giving "QQ==".
        uint32_t n = uint32_t(uint8_t(data[i])) << 16;
        if (rest == 2)
            n |= uint32_t(uint8_t(data[i + 1])) << 8;
        out.push_back(kBase64Alphabet[(n >> 18) & 63]);
        out.push_back(kBase64Alphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // '=' is accepted only in the third and fourth place of the last group, and once
            // padding starts only more '=' may follow, so "ab=c" is refused.
            if (c == '=' && last && k >= 2) {
                values[k] = 0;
                ++padding;
                continue;
            }
            if (padding)
                return std::nullopt;  // data after padding
            values[k] = base64Value(c);
            if (values[k] < 0)
                return std::nullopt;
        }
        const uint32_t n = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) |
                           (uint32_t(values[2]) << 6) | uint32_t(values[3]);
        out.push_back(char((n >> 16) & 0xFF));
        // Each '=' removes one output byte: "QQ==" yields only the first byte, 65, which is 'A'.
        if (padding < 2)
            out.push_back(char((n >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(char(n & 0xFF));
    }
    return out;
}

std::string percentEncode(std::string_view data) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() + data.size() / 8);
    for (const char c : data) {
        // Only the unreserved characters stay; base64's '+', '/' and '=' become %2B, %2F and %3D.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A '%' needs two following characters: "%4" at the end is refused, and "a%2Fb" decodes to
        // "a/b". '+' is kept as it is, not turned into a space.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(char(high * 16 + low));
        i += 2;
    }
    return out;
}

std::string buildBatchText(const std::vector<std::string>& records) {
    // Records are joined between brackets with commas as they are, without parsing; no records
    // give "[]".
    std::string text = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i)
            text.push_back(',');
        text += records[i];
    }
    text.push_back(']');
    return text;
}

std::optional<std::string> buildUploadBody(std::string_view batch) {
    auto compressed = gzipCompress(batch);
    if (!compressed)
        return std::nullopt;
    // Order matters: the compressed bytes are base64-encoded first, then percent-encoded so the
    // result fits a form body.
    return "data_list=" + percentEncode(base64Encode(*compressed)) + "&gzip=1";
}

}  // namespace zu::analytics
