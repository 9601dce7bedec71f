#pragma once
// How many listeners wait on a named event, read from the event's folder of waiting listeners.
// Header-only; blocking file I/O; test thread.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/named_objects.h"
#include "zu/testing/deadline.h"

namespace zu::platform::testing {

inline size_t waitingListeners(const std::string& eventName) {
    const std::filesystem::path folder =
        std::filesystem::path(namedObjectFolder()) / ("evt." + eventName + ".d");
    size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

// Waits until `count` listeners wait on the event; false when the long test deadline passes.
inline bool waitForListeners(const std::string& eventName, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + zu::testing::kLongWait;
    while (waitingListeners(eventName) != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zu::platform::testing
