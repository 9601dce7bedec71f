/*
 * Decides whether a text value, a name or a distinct id is accepted. Each check returns either
 * nothing or the message line the kit reports. Text must fit kMaxTextBytes and pass a strict UTF-8
 * scan. Names allow only ASCII letters, digits, '_' and '$'.
 */
#include "analytics/property_rules.h"

namespace zu::analytics {

bool isValidUtf8Text(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            // ASCII control bytes other than tab, LF and CR are refused, and so is DEL.
            if ((lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') || lead == 0x7F)
                return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        uint32_t codePoint = 0;
        // Leads 0xC0 and 0xC1 can only start overlong forms, so the two-byte range begins at 0xC2.
        // Leads above 0xF4 would exceed U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;  // stray continuation byte, overlong two-byte lead or beyond U+10FFFF
        }
        // i is below size here, so the subtraction cannot wrap. A sequence cut off at the end is
        // refused.
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong three- and four-byte forms decode below their range. For example, E0 80 80
        // decodes to 0 and is refused.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000))
            return false;
        // Example: ED A0 80 decodes to 0xD800, a UTF-16 surrogate, and is refused.
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            return false;
        // F4 90 80 80 passes the lead check but decodes to 0x110000, so it is caught here.
        if (codePoint > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string> textRefusal(std::string_view key, std::string_view text) {
    // Length is checked in bytes before the UTF-8 scan. The message includes the whole value,
    // however long.
    if (text.size() > kMaxTextBytes) {
        return "String property '" + std::string(key) + "' is too long, value: " + std::string(text);
    }
    if (!isValidUtf8Text(text)) {
        return "String property '" + std::string(key) +
               "' is not valid UTF-8 string, value: " + std::string(text);
    }
    return std::nullopt;
}

std::optional<std::string> nameRefusal(std::string_view subject, std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes) {
        return "The " + std::string(subject) + " is empty or too long, max length is 100";
    }
    // Each byte is tested as a char, so any non-ASCII byte fails. A leading digit is allowed.
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '$';
        if (!allowed)
            return "The " + std::string(subject) + " need to be a valid variable name.";
    }
    return std::nullopt;
}

std::optional<std::string> distinctIdRefusal(std::string_view distinctId) {
    if (distinctId.empty())
        return std::string("The Distinct ID is empty.\n");
    // The limit counts bytes, not characters.
    if (distinctId.size() > kMaxDistinctIdBytes) {
        return std::string("The Distinct ID is too long, max length is 255.\n");
    }
    return std::nullopt;
}

}  // namespace zu::analytics
