#pragma once
// The channel values that the host's appended channel data carried, UTF-8, empty when it had
// none. Written once at start-up on the loading thread before any other plug-in thread exists;
// only read afterwards (analytics start-up properties, channel file).
#include <string>

namespace zu::installer {

extern std::string g_overlayChannelId;
extern std::string g_overlayCochannelId;

// The two values as one record, for code that takes them as input.
struct OverlayChannel {
    std::string channelId;
    std::string cochannelId;
};

// Returns the current values. No I/O; any thread after start-up.
inline OverlayChannel CurrentOverlayChannel() {
    return {g_overlayChannelId, g_overlayCochannelId};
}

}  // namespace zu::installer
