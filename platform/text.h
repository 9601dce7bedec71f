#pragma once
// Text conversions between UTF-8, UTF-16 and wide text (UTF-32 here). Never use the process
// locale; invalid input becomes U+FFFD. Pure functions, any thread.
#include <string>

namespace zu::platform {

std::wstring utf8ToWide(const std::string& utf8);
std::string wideToUtf8(const std::wstring& wide);

std::u16string utf8ToUtf16(const std::string& utf8);
std::string utf16ToUtf8(const std::u16string& utf16);

std::u16string wideToUtf16(const std::wstring& wide);
std::wstring utf16ToWide(const std::u16string& utf16);

// ASCII-only case folding (registry keys, file names): no locale involved.
std::string asciiLower(std::string text);
std::wstring asciiLower(std::wstring text);

}  // namespace zu::platform
