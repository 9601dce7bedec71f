#pragma once
// Whole numbers out of parsed JSON. A number that is fractional or outside the field's range is
// refused instead of converted: the JSON library's conversion of an out-of-range floating-point
// number is undefined, and it wraps integers silently.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace zu::platform {

// Returns the value as T when it is a JSON number that is whole and within T's range (4.0 counts;
// 4.5, -1 for an unsigned T and 1e300 do not); nullopt otherwise, also for non-numbers. Pure; any
// thread.
template <typename T>
std::optional<T> wholeJsonNumber(const nlohmann::json& value) {
    static_assert(std::is_integral_v<T>);
    using Limits = std::numeric_limits<T>;
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(Limits::max()))
            return std::nullopt;
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if constexpr (Limits::is_signed) {
            if (n >= static_cast<std::int64_t>(Limits::min()))
                return static_cast<T>(n);
        }
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Both bounds are exact doubles: min is 0 or -2^digits, and 2^digits is the first value past max.
        const bool inRange = d >= static_cast<double>(Limits::min()) && d < std::ldexp(1.0, Limits::digits);
        if (!inRange || std::trunc(d) != d)
            return std::nullopt;
        return static_cast<T>(d);
    }
    return std::nullopt;
}

// Returns object[key] as T by wholeJsonNumber's rule; throws the JSON library's error when the
// key is missing or its value is refused. Pure; any thread.
template <typename T>
T wholeJsonField(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = object.at(key);
    if (auto n = wholeJsonNumber<T>(value))
        return *n;
    throw nlohmann::json::type_error::create(
        302, std::string("\"") + key + "\" is not a whole number within its range", &value);
}

}  // namespace zu::platform
