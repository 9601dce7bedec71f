/*
 * Turns one Range header into a verdict and an inclusive byte range. resolveRange trims the
 * header, requires the "bytes=" unit and a single dash-separated spec, and parses each side with
 * parseNumber. A missing first number means a suffix range and a missing last number means "to the
 * end". Syntax it does not accept gives None, and a start at or past the size gives Unsatisfiable.
 */
#include "tools/fault_server/byte_range.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace zu::testserver {
namespace {

// Parses a run of decimal digits; empty, non-digit or overflowing text gives nothing.
std::optional<int64_t> parseNumber(const std::string& text) {
    // Eighteen digits stay below the int64 maximum of about 9.22e18, so the loop cannot overflow;
    // longer text is refused even with leading zeros.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    // end is at or after begin here, so the length is positive; text of only blanks has already
    // returned empty.
    return text.substr(begin, end - begin + 1);
}

}  // namespace

RangeRequest resolveRange(const std::string& header, int64_t size) {
    const std::string value = trim(header);
    const std::string unit = "bytes=";
    if (value.compare(0, unit.size(), unit) != 0)
        return {};
    const std::string spec = trim(value.substr(unit.size()));
    // A request for several ranges is answered with the whole file rather than a multipart reply.
    if (spec.find(',') != std::string::npos)
        return {};
    const auto dash = spec.find('-');
    if (dash == std::string::npos)
        return {};
    const std::string firstText = trim(spec.substr(0, dash));
    const std::string lastText = trim(spec.substr(dash + 1));

    if (firstText.empty()) {  // suffix: the last n bytes
        const auto suffix = parseNumber(lastText);
        if (!suffix)
            return {};
        // "bytes=-0" asks for no bytes and an empty file has none to give, so both are
        // unsatisfiable.
        if (*suffix == 0 || size == 0)
            return {RangeVerdict::Unsatisfiable, {}};
        // Size 100 with "-3" gives 97..99; a suffix longer than the file, such as "-500", starts
        // at 0.
        return {RangeVerdict::Satisfiable, {std::max<int64_t>(0, size - *suffix), size - 1}};
    }
    const auto first = parseNumber(firstText);
    if (!first)
        return {};
    // An open end is read as the largest value so that the min below cuts it to size - 1.
    int64_t last = std::numeric_limits<int64_t>::max();
    if (!lastText.empty()) {
        const auto parsed = parseNumber(lastText);
        // A reversed range such as 9-3 counts as bad syntax, giving None rather than 416.
        if (!parsed || *parsed < *first)
            return {};
        last = *parsed;
    }
    // Size 0 lands here for any start, so an empty file never yields a satisfiable range.
    if (*first >= size)
        return {RangeVerdict::Unsatisfiable, {}};
    return {RangeVerdict::Satisfiable, {*first, std::min(last, size - 1)}};
}

}  // namespace zu::testserver
