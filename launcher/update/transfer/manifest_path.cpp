#include "launcher/update/transfer/manifest_path.h"

#include <filesystem>

#include "launcher/foundation/file_util.h"

namespace zu {

namespace {

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool isSafeManifestPath(const std::string& file) {
    if (file.empty() || file.find('\0') != std::string::npos)
        return false;
    if (isSeparator(file[0]))
        return false;
    if (file.size() >= 2 && isAsciiLetter(file[0]) && file[1] == ':')
        return false;
    bool namesFile = false;  // the last component names something ("a/" and "a/." do not)
    size_t start = 0;
    while (start <= file.size()) {
        size_t end = start;
        while (end < file.size() && !isSeparator(file[end]))
            ++end;
        const std::string component = file.substr(start, end - start);
        if (component == "..")
            return false;
        namesFile = !component.empty() && component != ".";
        start = end + 1;
    }
    return namesFile;
}

namespace {

// Returns whether a native name (separators '/') has an empty or "." component to fold.
bool needsFolding(const std::wstring& name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(L'/', start);
        if (end == std::wstring::npos)
            end = name.size();
        const size_t length = end - start;
        if (length == 0 || (length == 1 && name[start] == L'.'))
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<std::wstring> manifestFilePath(const std::wstring& folder, const std::string& file) {
    if (folder.empty() || !isSafeManifestPath(file))
        return std::nullopt;
    // A name with nothing to fold is joined as it is: every file of a run comes through here
    // several times.
    const std::wstring native = toNativePath(utf8ToWide(file));
    if (!native.empty() && !needsFolding(native)) {
        std::wstring joined = toNativePath(folder);
        if (joined.back() != L'/')
            joined += L'/';
        return joined + native;
    }
    // Only the name is folded: the folder may hold ".." that must keep its meaning on disk.
    const std::filesystem::path name = toFsPath(toNativePath(utf8ToWide(file))).lexically_normal();
    return utf8ToWide((toFsPath(toNativePath(folder)) / name).string());
}

}  // namespace zu
