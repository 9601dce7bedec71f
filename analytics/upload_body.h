#pragma once
// The upload request body: "data_list=" + percent-encoded Base64 of the gzip-compressed batch
// + "&gzip=1", and the inverse steps for the test server. Pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zu::analytics {

// Returns `data` compressed as a gzip stream (level 9, window bits 31, memory level 8, default
// strategy), or nothing when zlib fails (the reason goes to standard error).
std::optional<std::string> gzipCompress(std::string_view data);
// Returns the inflated content of a gzip (or zlib) stream, or nothing when it is damaged.
std::optional<std::string> gzipDecompress(std::string_view data);

// Returns RFC 4648 Base64 with "=" padding and no line breaks.
std::string base64Encode(std::string_view data);
// Returns the decoded bytes, or nothing on a character outside the alphabet or bad padding.
std::optional<std::string> base64Decode(std::string_view text);

// Keeps ASCII letters, digits, "-", ".", "_", "~"; every other byte becomes %XX (upper case).
std::string percentEncode(std::string_view data);
// Returns the decoded bytes ("+" stays "+"), or nothing on a broken %XX escape.
std::optional<std::string> percentDecode(std::string_view text);

// Returns the batch text: "[" + the record texts, oldest first, separated by "," + "]".
std::string buildBatchText(const std::vector<std::string>& records);

// Returns the request body for `batch` (the JSON array text), or nothing when compression fails.
std::optional<std::string> buildUploadBody(std::string_view batch);

}  // namespace zu::analytics
