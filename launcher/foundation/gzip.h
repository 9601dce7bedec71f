#pragma once
// gzip/zlib stream helpers over zlib (the channel file is a gzip stream).
#include <cstdint>
#include <string>

namespace zu {

// Returns true and the inflated bytes of a complete gzip or zlib stream (detected by its
// header) in `out`; false and an empty `out` for a stream that is cut short, corrupt, not
// compressed, or that would inflate to more than 1 GiB. Pure; any thread; logs failures.
bool ungzip(const unsigned char* data, const std::uint64_t& size, std::string& out);

// Returns true and a gzip stream of the input (default level) in `out`; false and an empty
// `out` on a zlib failure. Pure; any thread; logs failures.
bool gzip(const unsigned char* data, const std::uint32_t& size, std::string& out);

}  // namespace zu
