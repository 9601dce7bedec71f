#pragma once
// Reads the envelopes that crash clients post: a header JSON line, then items, each an
// item-header JSON line and a payload (of "length" bytes, or up to the next newline).
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zu::testserver {

struct EnvelopeItem {
    nlohmann::json header;
    std::string payload;
};

struct Envelope {
    nlohmann::json header;
    std::vector<EnvelopeItem> items;
};

// Returns the envelope, or nothing when the text breaks the format. Pure, any thread.
std::optional<Envelope> parseEnvelope(const std::string& text);

}  // namespace zu::testserver
