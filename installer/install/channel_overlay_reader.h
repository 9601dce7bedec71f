#pragma once
// The channel data appended to the installer host's executable: payload (UTF-8), the 8 bytes
// "CHNLOVLY" and the payload length (32-bit little-endian), ending where the file's certificate
// table begins (or at the end of an unsigned file). Read once at start-up.
#include <cstdint>
#include <optional>
#include <string>

#include "installer/core/overlay_values.h"
#include "platform/image_source.h"

namespace zu {

class ChannelOverlayReader {
public:
    static constexpr std::uint32_t kMaxPayload = 0x100000;
    static constexpr std::int64_t kSearchWindow = 65536;

    // Returns the payload of the host executable's channel data, "" when there is none or a check
    // fails (logged). Reads at most the search window, the trailer and the payload. Does I/O.
    std::string Read();
    // The same for the file at `utf8Path`. Does I/O.
    std::string Read(const std::string& utf8Path);

private:
    bool GetCurrentExePath(std::string& path);
    bool OpenExeFile(const std::string& path);
    bool ValidateFileSize();
    bool DetermineOverlayEnd();
    bool FindMagicPos(std::int64_t& magicPos);
    bool ReadTailAndParseLength(std::int64_t magicPos, std::uint32_t& length);
    bool ReadData(std::int64_t magicPos, std::uint32_t length, std::string& payload);

    std::optional<zu::platform::FileImageSource> m_file;
    std::int64_t m_fileSize = 0;
    std::int64_t m_overlayEnd = 0;
};

namespace installer {

// Takes the channel values out of a payload "channelId<a>@cochannelId<b>": a key counts only at
// the start of the payload or right after an '@', and its value runs to the next '@'. A value
// with a NUL, a line break, another control character or bytes that are not UTF-8 is refused
// (left empty) with a warning. Logs what it found. No I/O; any thread.
OverlayChannel ParseOverlayPayload(const std::string& payload);

// Reads the host's channel data and sets g_overlayChannelId and g_overlayCochannelId. Does I/O;
// the loading thread, before any other plug-in thread exists.
void ReadOverlayChannelValues();

}  // namespace installer
}  // namespace zu
