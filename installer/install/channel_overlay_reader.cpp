/*
 * Finds a channel payload appended to an executable and splits it into the installer's channel
 * values. ChannelOverlayReader::Read runs a fixed chain: open the file, check its size, find where
 * the appended region ends, search backward for the magic, read the trailer's length, then read
 * the bytes just before the magic. The region ends where a PE certificate table that fits in the
 * file starts, or else at the file's end. Any failing step logs and makes Read return "" with the
 * file closed. ParseOverlayPayload picks channelId and cochannelId out of the payload, and
 * ReadOverlayChannelValues stores them in the globals.
 */
#include "installer/install/channel_overlay_reader.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "analytics/property_rules.h"
#include "installer/core/file_util.h"
#include "installer/core/log.h"
#include "installer/core/util.h"
#include "platform/process.h"

namespace zu {

namespace {
constexpr char kMagic[8] = {'C', 'H', 'N', 'L', 'O', 'V', 'L', 'Y'};
// Also the smallest file, and the smallest overlay region, that can hold a trailer.
constexpr std::int64_t kTrailer = 12;  // magic and length
}  // namespace

// Clears what an earlier call left, so a failed path lookup leaves no file open and no stale
// sizes.
std::string ChannelOverlayReader::Read() {
    m_file.reset();
    m_fileSize = 0;
    m_overlayEnd = 0;
    std::string path;
    if (!GetCurrentExePath(path))
        return {};
    return Read(path);
}

std::string ChannelOverlayReader::Read(const std::string& utf8Path) {
    m_file.reset();
    m_fileSize = 0;
    m_overlayEnd = 0;
    std::int64_t magicPos = 0;
    std::uint32_t length = 0;
    std::string payload;
    // The short-circuit order matters: each step relies on what the one before set (m_file,
    // m_fileSize, m_overlayEnd, then magicPos and length).
    if (!OpenExeFile(utf8Path) || !ValidateFileSize() || !DetermineOverlayEnd() || !FindMagicPos(magicPos) ||
        !ReadTailAndParseLength(magicPos, length) || !ReadData(magicPos, length, payload)) {
        m_file.reset();
        return {};
    }
    // The file is closed on success too, so the reader holds no handle between calls.
    m_file.reset();
    ZU_LOG_INFO << "ChannelOverlayReader::Read: success, len=" << length;
    return payload;
}

bool ChannelOverlayReader::GetCurrentExePath(std::string& path) {
    path = zu::platform::programPath();
    if (path.empty()) {
        ZU_LOG_WARN << "ChannelOverlayReader::GetCurrentExePath: GetModuleFileNameW failed, err=" << errno;
        return false;
    }
    return true;
}

bool ChannelOverlayReader::OpenExeFile(const std::string& path) {
    int error = 0;
    m_file = zu::platform::FileImageSource::open(path, &error);
    if (!m_file) {
        ZU_LOG_WARN << "ChannelOverlayReader::OpenExeFile: CreateFileW failed, err=" << error;
        return false;
    }
    return true;
}

bool ChannelOverlayReader::ValidateFileSize() {
    m_fileSize = static_cast<std::int64_t>(m_file->size());
    if (m_fileSize < kTrailer) {
        ZU_LOG_WARN << "ChannelOverlayReader::ValidateFileSize: file too small or GetFileSizeEx failed";
        return false;
    }
    return true;
}

bool ChannelOverlayReader::DetermineOverlayEnd() {
    m_overlayEnd = m_fileSize;
    std::uint32_t certOffset = 0, certSize = 0;
    // Only a table with nonzero offset and size counts; otherwise the overlay runs to the end of
    // the file.
    if (zu::util::ReadPECertTableOffset(*m_file, certOffset, certSize) && certOffset != 0 && certSize != 0 &&
        certOffset <= m_fileSize) {
        // The sum is taken in 64 bits so that offset plus size cannot wrap. A table reaching past
        // the end only gets a warning, and the overlay end stays the file size.
        if (std::int64_t{certOffset} + certSize <= m_fileSize) {
            m_overlayEnd = certOffset;
            ZU_LOG_INFO << "ChannelOverlayReader::DetermineOverlayEnd: signature detected, overlayEnd="
                        << m_overlayEnd;
        } else {
            ZU_LOG_WARN
                << "ChannelOverlayReader::DetermineOverlayEnd: certificate table extends beyond file size";
        }
    }
    if (m_overlayEnd < kTrailer) {
        ZU_LOG_WARN << "ChannelOverlayReader::DetermineOverlayEnd: overlay region too small";
        return false;
    }
    return true;
}

bool ChannelOverlayReader::FindMagicPos(std::int64_t& magicPos) {
    // Example: an overlayEnd of 100000 gives windowStart 34464 and a 65536-byte window, while an
    // overlayEnd of 5000 gives windowStart 0 and the whole region.
    const std::int64_t windowStart = std::max<std::int64_t>(0, m_overlayEnd - kSearchWindow);
    const std::int64_t windowLength = m_overlayEnd - windowStart;
    // The magic must leave room for the length after it, before the end.
    if (windowLength < kTrailer) {
        ZU_LOG_INFO << "ChannelOverlayReader::FindMagicPos: search window too small for magic";
        return false;
    }
    std::vector<char> window(static_cast<size_t>(windowLength));
    if (!m_file->read(static_cast<std::uint64_t>(windowStart), window.data(), window.size())) {
        ZU_LOG_WARN << "ChannelOverlayReader::FindMagicPos: ReadFile search window failed";
        return false;
    }
    // Scanning from the end finds the match nearest the overlay end. Starting at windowLength - 12
    // keeps the four length bytes inside the window, so magicPos + 12 never passes the overlay
    // end.
    for (std::int64_t i = windowLength - kTrailer; i >= 0; --i) {
        if (std::memcmp(window.data() + i, kMagic, sizeof kMagic) == 0) {
            magicPos = windowStart + i;
            ZU_LOG_INFO << "ChannelOverlayReader::FindMagicPos: found magic at offset=" << magicPos;
            return true;
        }
    }
    ZU_LOG_INFO << "ChannelOverlayReader::FindMagicPos: magic not found, no overlay";
    return false;
}

bool ChannelOverlayReader::ReadTailAndParseLength(std::int64_t magicPos, std::uint32_t& length) {
    unsigned char tail[kTrailer];
    if (!m_file->read(static_cast<std::uint64_t>(magicPos), tail, sizeof tail)) {
        ZU_LOG_WARN << "ChannelOverlayReader::ReadTailAndParseLength: ReadFile tail failed";
        return false;
    }
    // Little-endian: bytes 10 00 00 00 at offsets 8 to 11 give 16.
    length = static_cast<std::uint32_t>(tail[8]) | static_cast<std::uint32_t>(tail[9]) << 8 |
             static_cast<std::uint32_t>(tail[10]) << 16 | static_cast<std::uint32_t>(tail[11]) << 24;
    // A length above magicPos would put the payload's start before byte 0. The 0x100000 cap bounds
    // the buffer ReadData allocates.
    if (length == 0 || length > kMaxPayload || length > magicPos) {
        ZU_LOG_WARN << "ChannelOverlayReader::ReadTailAndParseLength: invalid or excessive data length="
                    << length;
        return false;
    }
    return true;
}

bool ChannelOverlayReader::ReadData(std::int64_t magicPos, std::uint32_t length, std::string& payload) {
    payload.assign(length, '\0');
    // The payload is the length bytes right before the magic: magicPos 5000 and length 16 read
    // offsets 4984 to 4999.
    if (!m_file->read(static_cast<std::uint64_t>(magicPos - length), payload.data(), length)) {
        ZU_LOG_WARN << "ChannelOverlayReader::ReadData: ReadFile data failed";
        payload.clear();
        return false;
    }
    return true;
}

namespace installer {

namespace {

// The value of `key` where it stands at the start or right after an '@'; nothing when absent. Keys
// and '@' are ASCII, so the bytes split where the text would.
std::optional<std::string> valueOf(const std::string& payload, const std::string& key) {
    // Searching again from at + 1 passes over matches inside another key: in "cochannelId9" the
    // "channelId" match at offset 2 follows 'o', so channelId stays absent.
    for (size_t at = payload.find(key); at != std::string::npos; at = payload.find(key, at + 1)) {
        if (at != 0 && payload[at - 1] != '@')
            continue;
        const size_t begin = at + key.size();
        const size_t end = payload.find('@', begin);
        // With no later '@' the value runs to the end: "channelId8@cochannelId9" gives "8" and
        // "9", and "channelId@x" gives an empty value.
        return payload.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    return std::nullopt;
}

// Takes the value of `key` into `out` unless the launcher or the analytics would refuse it: a NUL
// or a line break would reach chid_info.json and the events as they are, and bytes that are not
// UTF-8 (or other control characters) make the analytics drop the value from every event. A
// refused value stays empty, so the configuration's value is used.
void takeValue(const std::string& payload, const std::string& key, std::string& out) {
    const auto value = valueOf(payload, key);
    if (!value)
        return;
    // The explicit length 3 keeps the NUL in the set; built from a plain C string, the set would
    // stop before it.
    if (value->find_first_of(std::string("\0\r\n", 3)) != std::string::npos ||
        !zu::analytics::isValidUtf8Text(*value)) {
        ZU_LOG_WARN << "VyInstallPlugin: " << key
                    << " from overlay holds a line break, a control character or bytes that are not "
                       "UTF-8, ignored.";
        return;
    }
    ZU_LOG_INFO << "VyInstallPlugin: Parsed " << key << " = " << *value;
    // out is written only here, so an absent or refused key leaves the caller's value as it was.
    out = *value;
}

}  // namespace

OverlayChannel ParseOverlayPayload(const std::string& payload) {
    OverlayChannel channel;
    // The wide text serves only the emptiness check and the log line; the values are taken from
    // the original bytes.
    const std::wstring text = payload.empty() ? std::wstring() : zu::util::Utf8ToWide(payload);
    if (text.empty()) {
        ZU_LOG_INFO << "VyInstallPlugin: No channelParam from overlay.";
        return channel;
    }
    ZU_LOG_INFO << "VyInstallPlugin: channelParam from overlay = " << text;
    takeValue(payload, "channelId", channel.channelId);
    takeValue(payload, "cochannelId", channel.cochannelId);
    return channel;
}

void ReadOverlayChannelValues() {
    ChannelOverlayReader reader;
    const OverlayChannel channel = ParseOverlayPayload(reader.Read());
    // Both globals are overwritten, and a value that was absent or refused leaves its global
    // empty.
    g_overlayChannelId = channel.channelId;
    g_overlayCochannelId = channel.cochannelId;
}

}  // namespace installer
}  // namespace zu
