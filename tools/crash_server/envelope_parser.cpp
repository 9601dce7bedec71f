/*
 * Splits the envelope text into a header object and a list of items, moving one position through
 * the text. Each item is its header line plus a payload taken either by the header's "length"
 * bytes or up to the next newline.
 */
#include "tools/crash_server/envelope_parser.h"

#include <algorithm>

namespace zu::testserver {

std::optional<Envelope> parseEnvelope(const std::string& text) {
    // Returns the text from pos to the next newline, or to the end, and leaves pos just past that
    // newline. When no newline follows, pos ends one past the end of the text.
    auto readLine = [&text](size_t& pos) -> std::optional<std::string> {
        if (pos >= text.size())
            return std::nullopt;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        return line;
    };
    auto parseObject = [](const std::string& line) -> std::optional<nlohmann::json> {
        nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_discarded() || !value.is_object())
            return std::nullopt;
        return value;
    };

    size_t pos = 0;
    Envelope envelope;
    const auto headerLine = readLine(pos);
    if (!headerLine)
        return std::nullopt;
    auto header = parseObject(*headerLine);
    if (!header)
        return std::nullopt;
    envelope.header = std::move(*header);

    // While pos is inside the text, readLine always returns a line, so itemLine can be
    // dereferenced directly.
    while (pos < text.size()) {
        const auto itemLine = readLine(pos);
        if (itemLine->empty())
            continue;  // blank separator or trailing newline
        auto itemHeader = parseObject(*itemLine);
        if (!itemHeader || !itemHeader->contains("type") || !(*itemHeader)["type"].is_string())
            return std::nullopt;
        EnvelopeItem item;
        if (itemHeader->contains("length")) {
            const auto& lengthValue = (*itemHeader)["length"];
            // A negative or non-integer length is not unsigned and is refused. std::min keeps the
            // unsigned subtraction from wrapping when pos has gone one past the end.
            if (!lengthValue.is_number_unsigned() ||
                lengthValue.get<size_t>() > text.size() - std::min(pos, text.size()))
                return std::nullopt;
            const size_t length = lengthValue.get<size_t>();
            item.payload = text.substr(pos, length);
            pos += length;
            // Only one newline after a sized payload is consumed, and further blank lines are
            // skipped by the loop.
            if (pos < text.size() && text[pos] == '\n')
                ++pos;
        } else {
            // An item header on the final line with no payload after it gets an empty payload.
            item.payload = readLine(pos).value_or(std::string());
        }
        item.header = std::move(*itemHeader);
        envelope.items.push_back(std::move(item));
    }
    return envelope;
}

}  // namespace zu::testserver
