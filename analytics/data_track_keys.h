#pragma once
// Analytics vocabulary of all three deliverables: the 75 property keys, the base keys that an
// event's own properties must not reuse, the fixed super-property values and the event ids of the
// uninstaller and the installer plug-in. Qt-free and header-only. Immutable; any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zu::datakey {

// Base keys, in the order in which they form the base-key pattern.
inline constexpr char topicId[] = "topicId";
inline constexpr char topicName[] = "topicName";
inline constexpr char dataAppId[] = "dataAppId";
inline constexpr char eventId[] = "eventId";
inline constexpr char enterTime[] = "enterTime";
inline constexpr char logTime[] = "logTime";
inline constexpr char terminal[] = "terminal";
inline constexpr char imei[] = "imei";
inline constexpr char imsi[] = "imsi";
inline constexpr char phoneModel[] = "phoneModel";
inline constexpr char phoneSysVersion[] = "phoneSysVersion";
inline constexpr char densityDpi[] = "densityDpi";
inline constexpr char displayScreenWidth[] = "displayScreenWidth";
inline constexpr char displayScreenHeight[] = "displayScreenHeight";
inline constexpr char androidId[] = "androidId";
inline constexpr char uuid[] = "uuid";
inline constexpr char OAID[] = "OAID";
inline constexpr char rawImei[] = "rawImei";
inline constexpr char adjustAdId[] = "adjustAdId";
inline constexpr char trackId[] = "trackId";
inline constexpr char networkInfo[] = "networkInfo";
inline constexpr char IP[] = "IP";
inline constexpr char country[] = "country";
inline constexpr char province[] = "province";
inline constexpr char city[] = "city";
inline constexpr char ext[] = "ext";
inline constexpr char platformId[] = "platformId";
inline constexpr char platformIdSecond[] = "platformIdSecond";
inline constexpr char accountId[] = "accountId";
inline constexpr char cochannelId[] = "cochannelId";
inline constexpr char gameVersionCode[] = "gameVersionCode";
inline constexpr char gameVersionName[] = "gameVersionName";
inline constexpr char moxKitVersion[] = "moxKitVersion";
inline constexpr char platformSdkVersion[] = "platformSdkVersion";
inline constexpr char packageName[] = "packageName";
inline constexpr char cbtVersion[] = "cbtVersion";
inline constexpr char areaId[] = "areaId";
inline constexpr char areaName[] = "areaName";
inline constexpr char userId[] = "userId";
inline constexpr char userName[] = "userName";
inline constexpr char charId[] = "charId";
inline constexpr char userBirthday[] = "userBirthday";
inline constexpr char userGender[] = "userGender";
inline constexpr char userLevel[] = "userLevel";
inline constexpr char roleRegTime[] = "roleRegTime";
inline constexpr char isVIP[] = "isVIP";
inline constexpr char VIPLevel[] = "VIPLevel";
inline constexpr char carrier[] = "carrier";
inline constexpr char date[] = "date";
inline constexpr char datetime[] = "datetime";
inline constexpr char distinct_id[] = "distinct_id";
inline constexpr char event[] = "event";
inline constexpr char events[] = "events";
inline constexpr char first_id[] = "first_id";
inline constexpr char id[] = "id";
inline constexpr char isFirstDay[] = "isFirstDay";
inline constexpr char manufacturer[] = "manufacturer";
inline constexpr char model[] = "model";
inline constexpr char original_id[] = "original_id";
inline constexpr char properties[] = "properties";
inline constexpr char second_id[] = "second_id";
inline constexpr char staticsSdkVersion[] = "staticsSdkVersion";
inline constexpr char time[] = "time";
inline constexpr char users[] = "users";

// Keys an event may use as its own property names.
inline constexpr char hard_disk_serial[] = "hard_disk_serial";
inline constexpr char cpu[] = "cpu";
inline constexpr char ram[] = "ram";
inline constexpr char os_bit[] = "os_bit";
inline constexpr char gpu[] = "gpu";
inline constexpr char traceid[] = "traceid";
inline constexpr char colA[] = "colA";
inline constexpr char colB[] = "colB";
inline constexpr char colC[] = "colC";
inline constexpr char type[] = "type";
inline constexpr char lib[] = "lib";

inline constexpr std::array<std::string_view, 64> baseKeys{
    topicId,
    topicName,
    dataAppId,
    eventId,
    enterTime,
    logTime,
    terminal,
    imei,
    imsi,
    phoneModel,
    phoneSysVersion,
    densityDpi,
    displayScreenWidth,
    displayScreenHeight,
    androidId,
    uuid,
    OAID,
    rawImei,
    adjustAdId,
    trackId,
    networkInfo,
    IP,
    country,
    province,
    city,
    ext,
    platformId,
    platformIdSecond,
    accountId,
    cochannelId,
    gameVersionCode,
    gameVersionName,
    moxKitVersion,
    platformSdkVersion,
    packageName,
    cbtVersion,
    areaId,
    areaName,
    userId,
    userName,
    charId,
    userBirthday,
    userGender,
    userLevel,
    roleRegTime,
    isVIP,
    VIPLevel,
    carrier,
    date,
    datetime,
    distinct_id,
    event,
    events,
    first_id,
    id,
    isFirstDay,
    manufacturer,
    model,
    original_id,
    properties,
    second_id,
    staticsSdkVersion,
    time,
    users,
};

inline constexpr std::array<std::string_view, 11> ownKeys{
    hard_disk_serial, cpu, ram, os_bit, gpu, traceid, colA, colB, colC, type, lib,
};

// Returns the base keys joined with "|": a regular expression whose alternatives are the keys.
inline std::string joinBaseKeys() {
    std::string pattern;
    for (const auto key : baseKeys) {
        if (!pattern.empty())
            pattern += '|';
        pattern += key;
    }
    return pattern;
}

// Built during static initialisation, before main runs.
inline const std::string baseKeyPattern = joinBaseKeys();

// Returns whether `key` as a whole equals one base key (case-sensitive): the same answer as a
// whole-string match against baseKeyPattern, since no key holds a pattern character.
inline bool isBaseKey(std::string_view key) {
    for (const auto baseKey : baseKeys) {
        if (baseKey == key)
            return true;
    }
    return false;
}

}  // namespace zu::datakey

namespace zu::superprop {

// Fixed values of the super properties that do not come from the machine.
inline constexpr int64_t topicIdValue = 17;
inline constexpr char topicNameValue[] = "ods_event_record";
inline constexpr int64_t terminalValue = 4;
inline constexpr char staticsSdkVersionValue[] = "1.0.0";

// Returns total memory as whole gigabytes, rounded to the nearest, followed by "GB".
inline std::string memoryText(uint64_t totalBytes) {
    return std::to_string((totalBytes + 536870912ULL) >> 30) + "GB";
}

}  // namespace zu::superprop

namespace zu::eventid {

// Events of the uninstaller and the installer plug-in; the launcher's are ZuDataEventId.
inline constexpr int64_t UNINSTALL_FINISH = 501477;
inline constexpr int64_t CLICK_START_UNINSTALL = 501478;
inline constexpr int64_t INSTALL_FINISH = 501479;
inline constexpr int64_t CLICK_START_INSTALL = 501480;

}  // namespace zu::eventid
