/*
 * Checks the tables and helpers in the datakey and superprop namespaces. The base key pattern must
 * list the sixty-four base keys in a fixed order. The base and own key arrays must together hold
 * seventy-five distinct names. isBaseKey must agree with the pattern read as a regular expression.
 * memoryText must round a byte count to whole gigabytes of 2^30 bytes.
 */
#include "analytics/data_track_keys.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zu {
namespace {

TEST(DataTrackKeys, BasePatternIsTheSixtyFourKeysInOrder) {
    EXPECT_EQ(datakey::baseKeyPattern,
              "topicId|topicName|dataAppId|eventId|enterTime|logTime|terminal|imei|imsi|phoneModel|"
              "phoneSysVersion|densityDpi|displayScreenWidth|displayScreenHeight|androidId|uuid|OAID|"
              "rawImei|adjustAdId|trackId|networkInfo|IP|country|province|city|ext|platformId|"
              "platformIdSecond|accountId|cochannelId|gameVersionCode|gameVersionName|moxKitVersion|"
              "platformSdkVersion|packageName|cbtVersion|areaId|areaName|userId|userName|charId|"
              "userBirthday|userGender|userLevel|roleRegTime|isVIP|VIPLevel|carrier|date|datetime|"
              "distinct_id|event|events|first_id|id|isFirstDay|manufacturer|model|original_id|"
              "properties|second_id|staticsSdkVersion|time|users");
}

TEST(DataTrackKeys, SeventyFiveDistinctKeys) {
    // The set drops duplicates, so a name listed in both arrays counts once toward the total.
    std::set<std::string_view> all(datakey::baseKeys.begin(), datakey::baseKeys.end());
    all.insert(datakey::ownKeys.begin(), datakey::ownKeys.end());
    EXPECT_EQ(all.size(), 75u);
    EXPECT_STREQ(datakey::hard_disk_serial, "hard_disk_serial");
    EXPECT_STREQ(datakey::VIPLevel, "VIPLevel");
}

TEST(DataTrackKeys, BaseKeyMeansTheWholeKeyCaseSensitive) {
    // regex_match needs the whole key to match one alternative. So "eventIds" fails even though
    // "eventId" is a base key, and "IP|id" fails because the bar is read as alternation, not as a
    // literal character.
    const std::regex pattern(datakey::baseKeyPattern);
    const struct {
        const char* key;
        bool base;
    } cases[] = {
        {"IP", true},      {"OAID", true},        {"ip", false},        {"oaid", false},
        {"id", true},      {"time", true},        {"event", true},      {"events", true},
        {"date", true},    {"users", true},       {"datetime", true},   {"logTime", true},
        {"eventId", true}, {"file_id", false},    {"timestamp", false}, {"eventIds", false},
        {"type", false},   {"lib", false},        {"traceid", false},   {"cpu", false},
        {"gpu", false},    {"ram", false},        {"os_bit", false},    {"hard_disk_serial", false},
        {"colA", false},   {"colB", false},       {"colC", false},      {"", false},
        {"IP|id", false},  {"total_size", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(datakey::isBaseKey(c.key), c.base) << c.key;
        // The pattern read as a regular expression agrees.
        EXPECT_EQ(std::regex_match(c.key, pattern), c.base) << c.key;
    }
}

// The cases put the rounding point at half a gigabyte: (1<<29)-1 bytes gives "0GB" and 1<<29 gives
// "1GB". Likewise 8.4 GiB gives "8GB" and 8.6 GiB gives "9GB"; the casts truncate those products
// to whole bytes.
TEST(DataTrackKeys, MemoryIsRoundedToWholeGigabytes) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {8589410304ULL, "8GB"},
        {static_cast<uint64_t>(8.4 * (1ULL << 30)), "8GB"},
        {static_cast<uint64_t>(8.6 * (1ULL << 30)), "9GB"},
        {(1ULL << 29) - 1, "0GB"},
        {1ULL << 29, "1GB"},
        {16ULL << 30, "16GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(superprop::memoryText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace zu
