/*
 * Writes the pieces of the compact JSON record. appendJsonString escapes text bytewise.
 * appendJsonNumber prints doubles with six significant digits without touching the locale.
 * formatLocalDateTime renders a DateTime in the process time zone.
 */
#include "analytics/json_text.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace zu::analytics {

void appendJsonString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        // Comparing the unsigned copy against 0x20 keeps bytes 0x80 and above from being escaped
        // where char is signed. They are written raw, as is 0x7F.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void appendJsonNumber(std::string& out, double value) {
    // to_chars with general format and precision 6 is printf's %g without the locale.
    char buffer[64];
    // Six significant digits fit easily in 64 bytes, for example "-1.23457e+300". to_chars writes
    // no terminator, so only the range up to result.ptr is appended.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, result.ptr);
}

std::string formatLocalDateTime(const DateTime& moment) {
    const std::time_t seconds = static_cast<std::time_t>(moment.seconds);
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from zero, hence the adjustments below. Milliseconds are
    // padded to three digits, so 7 prints as "007".
    localtime_r(&seconds, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  moment.milliseconds);
    return buffer;
}

}  // namespace zu::analytics
