/*
 * Turns the driver's argument list into UpdateDriverArgs by reading it as option and value pairs.
 * Each known option fills one field: --hosts goes through splitHosts and --pause-after-bytes
 * through parseCount. The first problem returns nothing, with its reason written through fail.
 * Required fields are checked only after the whole list is read, so option order does not matter
 * and a repeated option keeps its last value.
 */
#include "tools/update_driver/update_driver_args.h"

#include <cerrno>
#include <cstdlib>

namespace zu {

namespace {

std::vector<std::string> splitHosts(const std::string& text) {
    std::vector<std::string> hosts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start)
            hosts.push_back(text.substr(start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return hosts;
}

// A leading sign is refused before strtoll, which would accept "-1". A range error sets errno, as
// "99999999999999999999" does, and trailing text leaves end short of the terminator, as "12k"
// does.
std::optional<int64_t> parseCount(const std::string& text) {
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    char* end = nullptr;
    // strtoll only sets errno on failure, so a stale value must be cleared first.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<UpdateDriverArgs> parseUpdateDriverArgs(const std::vector<std::string>& args,
                                                      std::string* error) {
    // With a null error only the empty result is returned.
    auto fail = [error](const std::string& why) -> std::optional<UpdateDriverArgs> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    UpdateDriverArgs parsed;
    bool haveHosts = false;
    // Steps by two, so every option needs a following value; a lone final option fails at once.
    for (size_t i = 0; i < args.size(); i += 2) {
        const std::string& option = args[i];
        if (i + 1 >= args.size())
            return fail(option + " lacks its value");
        const std::string& value = args[i + 1];
        if (option == "--manifest") {
            parsed.manifest = value;
        } else if (option == "--hosts") {
            parsed.hosts = splitHosts(value);
            // A list that splits to nothing, such as ",", still fails the required check below.
            haveHosts = true;
        } else if (option == "--app-dir") {
            parsed.appDir = value;
        } else if (option == "--type") {
            parsed.type = value;
        } else if (option == "--pause-after-bytes") {
            parsed.pauseAfterBytes = parseCount(value);
            if (!parsed.pauseAfterBytes)
                return fail("--pause-after-bytes needs a byte count");
        } else {
            return fail("unknown option " + option);
        }
    }
    // Checked in this order, so with several missing the manifest is reported first.
    if (parsed.manifest.empty())
        return fail("--manifest is required");
    if (!haveHosts || parsed.hosts.empty())
        return fail("--hosts is required");
    if (parsed.appDir.empty())
        return fail("--app-dir is required");
    return parsed;
}

}  // namespace zu
