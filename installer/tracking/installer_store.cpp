/*
 * Stores and reads named string values under the plug-in's registry key in the current user's
 * hive, converting between wide text and UTF-8 at the registry boundary. It also supplies two text
 * helpers used with those values: random version-4 UUID text and blank trimming.
 */
#include "installer/tracking/installer_store.h"

#include <cstdio>
#include <random>

#include "installer/tracking/device_properties.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace zu::device {
namespace {

constexpr std::size_t kValueBufferBytes = 512;

}  // namespace

std::wstring ReadInstallerValue(const std::wstring& name) {
    const platform::RegistryRead read = platform::Registry::fromEnvironment().queryValue(
        platform::RegistryHive::CurrentUser, kInstallerKey, platform::wideToUtf8(name), kValueBufferBytes);
    // Any failed status, including a missing value or one larger than the buffer, gives empty
    // text, so a caller cannot tell a missing value from a stored empty one.
    if (read.status != platform::RegistryStatus::Ok)
        return std::wstring();
    return platform::utf8ToWide(platform::registryStringFromData(read.data));
}

bool WriteInstallerValue(const std::wstring& name, const std::wstring& text) {
    return platform::Registry::fromEnvironment().setString(
               platform::RegistryHive::CurrentUser, kInstallerKey, platform::wideToUtf8(name),
               platform::wideToUtf8(text)) == platform::RegistryStatus::Ok;
}

std::wstring NewUuidString() {
    // Every byte from the system's random source: a seeded generator would repeat ids across users.
    std::random_device source;
    unsigned char bytes[16];
    // Each of the four draws fills four bytes, lowest byte first.
    for (int i = 0; i < 16; i += 4) {
        const uint32_t random = source();
        for (int j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<unsigned char>(random >> (8 * j));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // Holds the 36 characters plus the terminating NUL; for example, a drawn bytes[6] of 0xAB
    // became 0x4B above, so the third group starts with 4.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return platform::utf8ToWide(text);
}

std::wstring TrimBlanks(const std::wstring& text) {
    const wchar_t* blanks = L" \t\n\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos)
        return std::wstring();
    // Example: "  ab \n" has its first non-blank at 2 and its last at 3, giving substr(2, 2) =
    // "ab"; empty or all-blank input returns at the npos check.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace zu::device
