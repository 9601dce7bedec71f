/*
 * Compresses and decompresses whole buffers with zlib. ungzip accepts a zlib or gzip wrapper and
 * grows its output in steps until the stream ends or 1 GiB is reached. gzip writes a gzip wrapper
 * into space sized by deflateBound. Both functions return false and leave out empty on any
 * failure, and true with out trimmed to the bytes produced.
 */
#include "launcher/foundation/gzip.h"

#include <QtGlobal>

#include <zlib.h>

namespace zu {
namespace {

// Caps the decompressed size: ungzip gives up rather than grow out past this many bytes.
constexpr std::uint64_t kInflateLimit = 0x40000000;  // 1 GiB of output
// In zlib, window bits 15 plus 32 detect a zlib or gzip header, and plus 16 writes a gzip header.
constexpr int kAutoDetectHeader = 15 + 32;           // zlib or gzip wrapper
constexpr int kGzipWrapper = 15 + 16;

void logInitFailure(int result, const char* what) {
    if (result == Z_MEM_ERROR)
        qWarning("Gzip %s failed! Memory is not enough!", what);
    else if (result == Z_STREAM_ERROR)
        qDebug("Gzip %s failed! Zlib parameters error!", what);
    else
        qDebug("Gzip %s failed! Zlib inner error!", what);
}

}  // namespace

bool ungzip(const unsigned char* data, const std::uint64_t& size, std::string& out) {
    z_stream stream{};
    const int init = inflateInit2(&stream, kAutoDetectHeader);
    if (init != Z_OK) {
        logInitFailure(init, "uncompress");
        return false;
    }
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    // Each round adds twice the input size. For example, 100 input bytes grow out by 200 bytes per
    // round, until the stream ends or another round would pass the limit.
    const std::uint64_t room = 2 * size;

    bool ok = false;
    std::uint64_t produced = 0;
    // Empty input can never reach the end of a stream; without this the loop would add no room.
    while (room > 0 && produced + room <= kInflateLimit) {
        out.resize(produced + room);
        stream.next_out = reinterpret_cast<Bytef*>(&out[produced]);
        stream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&stream, Z_FINISH);
        // Counts the bytes written so far from the space inflate left unused.
        produced = out.size() - stream.avail_out;
        if (result == Z_STREAM_END) {
            ok = true;
            break;
        }
        // A filled buffer with Z_OK or Z_BUF_ERROR only means inflate needs more room, so another
        // round follows.
        if (stream.avail_out == 0 && (result == Z_OK || result == Z_BUF_ERROR))
            continue;
        // Anything else, also input that ran out before the stream ended, is a failed stream:
        // returning the bytes so far would hand out a silently truncated document.
        qWarning("Gzip uncompress failed: %d - %s", result, stream.msg ? stream.msg : "stream not ended");
        break;
    }
    inflateEnd(&stream);
    // Trims the unused tail of the last round; on failure nothing partial is returned.
    if (ok)
        out.resize(produced);
    else
        out.clear();
    return ok;
}

bool gzip(const unsigned char* data, const std::uint32_t& size, std::string& out) {
    z_stream stream{};
    const int init =
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWrapper, 8, Z_DEFAULT_STRATEGY);
    if (init != Z_OK) {
        logInitFailure(init, "compress");
        return false;
    }
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = size;
    // deflateBound gives the largest output for size input bytes, so one round normally ends the
    // stream; otherwise the buffer grows by the same bound again.
    const uLong bound = deflateBound(&stream, size);
    std::uint64_t produced = 0;
    out.clear();
    for (;;) {
        out.resize(produced + bound);
        stream.next_out = reinterpret_cast<Bytef*>(&out[produced]);
        stream.avail_out = static_cast<uInt>(bound);
        const int result = deflate(&stream, Z_FINISH);
        produced = out.size() - stream.avail_out;
        if (result == Z_STREAM_END)
            break;
        if (result == Z_OK || result == Z_BUF_ERROR)
            continue;
        if (result == Z_MEM_ERROR)
            qWarning("Gzip compress failed! Memory Error!");
        else
            qDebug("Gzip compress failed! Error code: %d", result);
        // Frees zlib's state before reporting failure, so no path leaks the stream.
        deflateEnd(&stream);
        out.clear();
        return false;
    }
    deflateEnd(&stream);
    out.resize(produced);
    return true;
}

}  // namespace zu
