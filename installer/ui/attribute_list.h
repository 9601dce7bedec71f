#pragma once
// Skin attribute lists, as global classes hold them: name="value" name='value' ...
#include <string>
#include <utility>
#include <vector>

namespace ui {

// Returns the pairs in order; parsing stops at the first malformed pair. No I/O; any thread.
std::vector<std::pair<std::wstring, std::wstring>> ParseAttributeList(const std::wstring& list);

// Parses a decimal integer; fallback when the text is not one. No I/O; any thread.
int ParseInt(const std::wstring& text, int fallback = 0);

// Parses "w,h" (or "w h"): two integers. No I/O; any thread.
bool ParseSize(const std::wstring& text, int& width, int& height);

}  // namespace ui
