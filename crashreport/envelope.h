#pragma once
// Envelope text that DSN-based crash servers accept: a header JSON line, then items, each an
// item-header JSON line followed by its payload.
#include <nlohmann/json.hpp>

#include <string>

namespace zu::crashreport {

// Returns a fresh event id: 32 lower-case hex digits of a random UUID. Any thread.
std::string makeEventId();

// Returns the envelope text of one event item (item length given). Pure, any thread.
std::string buildEventEnvelope(const std::string& eventId, const nlohmann::json& event);

}  // namespace zu::crashreport
