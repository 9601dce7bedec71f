#pragma once
// The plug-in's own registry values and UUID texts, as the device properties and the analytics
// need them. Registry I/O where noted; any thread.
#include <string>

namespace zu::device {

// Returns the named value of the plug-in's key read into a 512-byte buffer, up to its first NUL,
// whatever its type; empty text when the key or value is missing or does not fit. Registry I/O.
std::wstring ReadInstallerValue(const std::wstring& name);

// Creates the plug-in's key if needed and stores `text` as REG_SZ; returns whether it was
// written. Registry I/O.
bool WriteInstallerValue(const std::wstring& name, const std::wstring& text);

// Returns a new random UUID: 36 lower-case characters, 8-4-4-4-12, no braces. No I/O.
std::wstring NewUuidString();

// Returns `text` without leading and trailing spaces, tabs, line feeds and carriage returns. Pure.
std::wstring TrimBlanks(const std::wstring& text);

}  // namespace zu::device
