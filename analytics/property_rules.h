#pragma once
// The kit's acceptance rules for names, keys, texts and the distinct id. Pure, any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zu::analytics {

constexpr std::size_t kMaxTextBytes = 8192;
constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxDistinctIdBytes = 255;

// True when `text` is strict UTF-8 without control bytes other than tab, LF and CR: no overlong
// forms, no surrogates, nothing above U+10FFFF, no 0x7F, no stray continuation byte.
bool isValidUtf8Text(std::string_view text);

// Returns the reason a text value is refused, or nothing when it is accepted. The reason is the
// kit's standard-error line for the property `key`.
std::optional<std::string> textRefusal(std::string_view key, std::string_view text);

// Returns the refusal message for an event name or property key (subject "Event Name" or
// "Property Key"): 1 to 100 bytes of letters, digits, '_' or '$'; nothing when valid.
std::optional<std::string> nameRefusal(std::string_view subject, std::string_view name);

// Returns the refusal message for a distinct id (1 to 255 bytes); nothing when valid.
std::optional<std::string> distinctIdRefusal(std::string_view distinctId);

}  // namespace zu::analytics
