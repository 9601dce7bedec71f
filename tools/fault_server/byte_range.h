#pragma once
// The single byte range of a "Range" request header, resolved against a file size.
#include <cstdint>
#include <optional>
#include <string>

namespace zu::testserver {

struct ByteRange {
    int64_t first = 0;  // inclusive
    int64_t last = 0;   // inclusive
    int64_t length() const { return last - first + 1; }
};

enum class RangeVerdict {
    None,           // no usable single range: answer with the whole file
    Satisfiable,    // answer 206 with the resolved range
    Unsatisfiable,  // answer 416
};

struct RangeRequest {
    RangeVerdict verdict = RangeVerdict::None;
    ByteRange range;
};

// Resolves "bytes=a-b", "bytes=a-" and "bytes=-n" against a file of `size` bytes; an end past
// the file is cut to its last byte. Anything else (several ranges, other units, bad syntax)
// is ignored as servers may. Pure; any thread.
RangeRequest resolveRange(const std::string& header, int64_t size);

}  // namespace zu::testserver
