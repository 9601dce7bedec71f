/*
 * Parses skin attribute text into quoted name/value pairs, integers and size pairs, using wcstol
 * for the numbers.
 */
#include "installer/ui/attribute_list.h"

#include <cwchar>
#include <cwctype>

namespace ui {

std::vector<std::pair<std::wstring, std::wstring>> ParseAttributeList(const std::wstring& list) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    size_t pos = 0;
    for (;;) {
        while (pos < list.size() && std::iswspace(list[pos])) {
            ++pos;
        }
        const size_t eq = list.find(L'=', pos);
        if (pos >= list.size() || eq == std::wstring::npos || eq + 1 >= list.size()) {
            break;
        }
        std::wstring name = list.substr(pos, eq - pos);
        while (!name.empty() && std::iswspace(name.back())) {
            name.pop_back();
        }
        // The value must start right after '=' with either quote and ends at the next matching
        // quote, with no escapes, so the other kind of quote may appear inside: a="f='x'" gives
        // f='x'.
        const wchar_t quote = list[eq + 1];
        if (quote != L'"' && quote != L'\'') {
            break;
        }
        const size_t end = list.find(quote, eq + 2);
        if (end == std::wstring::npos) {
            break;
        }
        out.emplace_back(name, list.substr(eq + 2, end - eq - 2));
        pos = end + 1;
    }
    return out;
}

int ParseInt(const std::wstring& text, int fallback) {
    wchar_t* end = nullptr;
    const long value = std::wcstol(text.c_str(), &end, 10);
    // wcstol skips leading spaces and stops at the first non-digit, so "12px" gives 12; only text
    // without a leading number returns fallback.
    return end == text.c_str() ? fallback : static_cast<int>(value);
}

bool ParseSize(const std::wstring& text, int& width, int& height) {
    wchar_t* end = nullptr;
    const long w = std::wcstol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end == L'\0') {
        return false;
    }
    // Exactly one separator character is skipped after the width, so "124" alone fails. On
    // failure, width and height are left untouched.
    const wchar_t* rest = end + 1;
    wchar_t* end2 = nullptr;
    const long h = std::wcstol(rest, &end2, 10);
    if (end2 == rest) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

}  // namespace ui
