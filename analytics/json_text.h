#pragma once
// The analytics record's JSON text: compact, no white space, byte-exact. Pure functions, any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace zu::analytics {

// A moment as the kit stores it: whole seconds since the epoch plus milliseconds.
struct DateTime {
    int64_t seconds = 0;
    int milliseconds = 0;
};

// Appends `text` as a JSON string. Only quote, backslash, \b \f \n \r \t get short escapes;
// any other byte below 0x20 becomes \u00XX so the record stays valid JSON. UTF-8 bytes and 0x7F
// are written unchanged. No I/O.
void appendJsonString(std::string& out, std::string_view text);

// Appends a finite double the way a default-formatted output stream writes it (six significant
// digits, exponent form when needed), independent of the process locale. No I/O.
void appendJsonNumber(std::string& out, double value);

// Returns the local time of `moment` as "YYYY-MM-DD hh:mm:ss.mmm". Reads the time zone only.
std::string formatLocalDateTime(const DateTime& moment);

}  // namespace zu::analytics
