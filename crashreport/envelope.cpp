#include "crashreport/envelope.h"

#include <random>

namespace zu::crashreport {

std::string makeEventId() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string id(32, '0');
    for (size_t i = 0; i < id.size(); i += 16) {
        uint64_t bits = generator();
        for (size_t j = 0; j < 16; ++j, bits >>= 4)
            id[i + j] = digits[bits & 0xf];
    }
    id[12] = '4';                            // version 4
    id[16] = digits[8 + (generator() & 3)];  // variant 10xx
    return id;
}

std::string buildEventEnvelope(const std::string& eventId, const nlohmann::json& event) {
    const std::string payload = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    nlohmann::json header = {{"event_id", eventId}};
    nlohmann::json itemHeader = {{"type", "event"}, {"length", payload.size()}};
    return header.dump() + "\n" + itemHeader.dump() + "\n" + payload + "\n";
}

}  // namespace zu::crashreport
