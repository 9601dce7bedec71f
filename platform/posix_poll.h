#pragma once
// Internal to the POSIX implementations: poll() with a deadline.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace zu::platform {

// Polls until one descriptor is ready or the time-out has passed (negative: without limit),
// going on after signals. Never ends before the deadline. Returns >0 ready, 0 timed out,
// <0 failed. Blocks; any thread.
inline int pollWithTimeout(pollfd* fds, nfds_t count, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool infinite = timeout < std::chrono::milliseconds::zero();
    const auto deadline = Clock::now() + (infinite ? std::chrono::milliseconds::zero() : timeout);
    for (;;) {
        int waitMs = -1;
        if (!infinite) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            waitMs = left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), INT_MAX)) : 0;
        }
        const int rc = ::poll(fds, count, waitMs);
        if (rc > 0)
            return rc;
        if (rc == 0 && (infinite || Clock::now() >= deadline))
            return 0;
        if (rc < 0 && errno != EINTR)
            return -1;
    }
}

}  // namespace zu::platform
