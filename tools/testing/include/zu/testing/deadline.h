#pragma once
// How long a test waits for something that normally takes a second or two. CI machines can be
// loaded many times over, so a wait gives up only far beyond the normal time; a test that
// passes never waits that long, and speed is measured in bench/, never in a test.
#include <chrono>

namespace zu::testing {

inline constexpr std::chrono::seconds kLongWait{60};

}  // namespace zu::testing
