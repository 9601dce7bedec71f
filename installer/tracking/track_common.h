#pragma once
// What the analytics manager and the kit wrapper both use: the property-map key of a name of the
// shared key vocabulary, and the wall clock the records are stamped and corrected with.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/text.h"

namespace zu {

// Returns the property-map key for a key name of the shared vocabulary (UTF-8). Pure; any thread.
inline std::wstring PropKey(const char* name) {
    return platform::utf8ToWide(name);
}

// Returns the wall clock in milliseconds since the epoch. No I/O; any thread.
inline int64_t NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zu
