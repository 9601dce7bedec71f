/*
 * Implements the util.h chores on a system with '/' paths. Paths are turned into UTF-8 with '/'
 * and then passed to std::filesystem. Modules are found with dladdr and realpath, free space with
 * statvfs, and zlib does the compression. Registry, shell, access and process work goes to the
 * platform helpers. rootLength splits off a path's root for HasValidNames and ModuleDirectoryOf.
 * The only shared state is the disk-space test override, guarded by g_spaceMutex, and the UUID
 * generator.
 */
#include "installer/core/util.h"

#include <dlfcn.h>
#include <sys/statvfs.h>
#include <zlib.h>

#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>

#include "installer/core/log.h"
#include "platform/access.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace zu::util {
namespace {

namespace fs = std::filesystem;
using zu::platform::Registry;
using zu::platform::RegistryStatus;

// Both separators count everywhere paths are taken apart, whatever the native form.
bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// A drive letter and its colon at `at`.
bool driveAt(const std::wstring& s, size_t at) {
    // Only an ASCII letter counts: the `< 0x80` test rejects letters that iswalpha may accept
    // outside ASCII. "C:x" at 0 is true; "1:" is false.
    return at + 1 < s.size() && std::iswalpha(s[at]) && s[at] < 0x80 && s[at + 1] == L':';
}

fs::path nativePath(const std::wstring& path) {
    return fs::path(NativePath(path));
}

// Length of the root at the start of the text: drive, device prefix, UNC server or '/', with the
// separators that follow it.
size_t rootLength(const std::wstring& s) {
    // Examples: "\\?\C:\x" gives 4, then the drive gives 6, then the separator gives 7.
    // "\\server\share\x" gives 9, so the share is not part of the root. "C:\A" gives 3, "/opt"
    // gives 1 and "a/b" gives 0.
    size_t i = 0;
    const auto skipSeparators = [&] {
        while (i < s.size() && isSeparator(s[i]))
            ++i;
    };
    // Device or long-path prefix: four characters, then an optional drive.
    if (s.size() >= 4 && isSeparator(s[0]) && isSeparator(s[1]) && (s[2] == L'?' || s[2] == L'.') &&
        isSeparator(s[3])) {
        i = 4;
        if (driveAt(s, i))
            i += 2;
        skipSeparators();
        return i;
    }
    // UNC form: the root takes in the server name up to the next separator.
    if (s.size() >= 2 && isSeparator(s[0]) && isSeparator(s[1])) {
        i = 2;
        while (i < s.size() && !isSeparator(s[i]))
            ++i;
        skipSeparators();
        return i;
    }
    if (driveAt(s, 0)) {
        i = 2;
        skipSeparators();
        return i;
    }
    // No prefix or drive: the root is just the leading separators, possibly none.
    skipSeparators();
    return i;
}

// Guards g_spaceQuery, which SetAvailableDiskSpaceForTesting may swap while GetAvailableDiskSpace
// reads it.
std::mutex g_spaceMutex;
std::function<std::uint64_t(const std::wstring&)> g_spaceQuery;

// The subkey is handed to the registry as UTF-8, with its backslashes unchanged.
std::string registryPath(const std::wstring& subKey) {
    return WideToUtf8(subKey);
}

// Text of string-style data up to its first NUL, at most `maxUnits` UTF-16 units.
std::wstring textOfData(std::vector<std::uint8_t> data, size_t maxUnits) {
    // Data is treated as UTF-16 units: at most maxUnits*2 bytes are kept, so 256 units keep 512
    // bytes.
    if (data.size() > maxUnits * 2)
        data.resize(maxUnits * 2);
    return Utf8ToWide(zu::platform::registryStringFromData(data));
}

}  // namespace

// The error_code overload keeps filesystem errors from throwing; an error counts as "does not
// exist".
bool PathExists(const std::wstring& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    return fs::exists(nativePath(path), ec) && !ec;
}

// Replacing byte by byte is sound because multi-byte UTF-8 sequences use only bytes of 0x80 and
// above, so no '\' byte occurs inside a character.
std::string NativePath(const std::wstring& path) {
    std::string utf8 = WideToUtf8(path);
    for (char& c : utf8)
        if (c == '\\')
            c = '/';
    return utf8;
}

bool IsDirectory(const std::wstring& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    return fs::is_directory(nativePath(path), ec) && !ec;
}

namespace {

// One file or folder name as the system takes it: no control character, none of < > : " | ? *,
// not ending in a dot or a space (the system drops them, so the name would be another folder's),
// and not a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM0-9, LPT0-9, and COM or
// LPT with a superscript 1, 2 or 3, which the system counts as ports too), with or without an
// extension.
bool IsValidName(const std::wstring& name) {
    // Precondition: the name is not empty, since name.back() is read; HasValidNames passes only
    // non-empty names.
    static const std::wstring kForbidden = L"<>:\"|?*";
    for (const wchar_t c : name)
        if (c < 0x20 || kForbidden.find(c) != std::wstring::npos)
            return false;
    if (name.back() == L'.' || name.back() == L' ')
        return false;
    // The device test looks only at the text before the first dot, lower-cased. So "CON.txt" is
    // checked as "con".
    std::wstring base = ToLower(name.substr(0, name.find(L'.')));
    // Trailing spaces are dropped from the base, so "con .txt" becomes "con" and is refused.
    base.erase(base.find_last_not_of(L' ') + 1);
    for (const wchar_t* device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$", L"clock$"})
        if (base == device)
            return false;
    // A port name is exactly four units: "com1" is refused, but "com10" is five units and passes.
    const bool port =
        base.size() == 4 && (base.compare(0, 3, L"com") == 0 || base.compare(0, 3, L"lpt") == 0);
    // For a non-port base, n is '\0', which none of the tests below match, so the name is valid.
    const wchar_t n = port ? base[3] : L'\0';
    return !((n >= L'0' && n <= L'9') || n == L'\u00b9' || n == L'\u00b2' || n == L'\u00b3');
}

}  // namespace

// Checks each name between separators in turn. Empty names from doubled separators are skipped.
// Example: "C:\A\con.txt" has root length 3, then "A" passes and "con.txt" fails.
bool HasValidNames(const std::wstring& path) {
    // A UNC server and share are names like any other: only the two separators are a root here.
    const bool unc = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]) &&
                     !(path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && isSeparator(path[3]));
    // For a UNC path only the two leading separators are skipped, so the server and share names
    // are checked like any other.
    size_t at = unc ? 2 : rootLength(path);
    while (at < path.size()) {
        size_t end = at;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        if (end > at && !IsValidName(path.substr(at, end - at)))
            return false;
        // Steps over one separator; at end of text the loop ends.
        at = end + 1;
    }
    return true;
}

// "/Games" and "\Games" both count as rooted; "//x" and "\\x" are not rooted, since the second
// unit is a separator.
bool IsLocalAbsoluteFolder(const std::wstring& path) {
    // A drive letter is no root here: "C:/Games" is the folder "C:" of whatever folder the host
    // runs in.
    const bool rooted = !path.empty() && isSeparator(path[0]) && !(path.size() > 1 && isSeparator(path[1]));
    return rooted && HasValidNames(path);
}

// An existing path of any kind gives false before anything is created. Otherwise success is
// checked by whether the final folder now exists as a folder.
bool CreateDirectories(const std::wstring& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    const fs::path target = nativePath(path);
    if (fs::exists(target, ec))
        return false;
    fs::create_directories(target, ec);
    return !ec && fs::is_directory(target, ec);
}

// The address of this function lies in this module's code, and dladdr maps such an address back to
// its module.
ModuleHandle GetCurrentModule() {
    return reinterpret_cast<ModuleHandle>(&GetCurrentModule);
}

std::wstring GetModuleDirectory(ModuleHandle module) {
    std::string file;
    Dl_info info{};
    // dladdr names the loaded object that holds the address. realpath resolves links and relative
    // names into memory from malloc, which is released with free.
    if (module && ::dladdr(module, &info) != 0 && info.dli_fname && info.dli_fname[0] != '\0') {
        file = info.dli_fname;
        char* resolved = ::realpath(file.c_str(), nullptr);
        if (resolved) {
            file = resolved;
            std::free(resolved);
        }
    }
    // The main program may be listed without a path.
    if (file.find('/') == std::string::npos)
        file = zu::platform::programPath();
    if (file.empty())
        return L"";
    // Any exception from converting or splitting the name gives an empty result rather than
    // escaping.
    try {
        return ModuleDirectoryOf(Utf8ToWide(file));
    } catch (...) {
        return L"";
    }
}

// Strips the last name, then the separators before it, but never goes into the root. "/opt/a/b.so"
// (root 1) first gives end 7, then 6, so "/opt/a". A bare "b.so" has root 0 and gives "".
std::wstring ModuleDirectoryOf(const std::wstring& name) {
    const size_t root = rootLength(name);
    size_t end = name.size();
    while (end > root && !isSeparator(name[end - 1]))
        --end;
    while (end > root && isSeparator(name[end - 1]))
        --end;
    return name.substr(0, end);
}

std::uint64_t GetAvailableDiskSpace(const std::wstring& path) {
    {
        std::lock_guard<std::mutex> lock(g_spaceMutex);
        if (g_spaceQuery)
            return g_spaceQuery(path);
    }
    fs::path p = nativePath(path);
    if (!p.is_absolute())
        return 0;
    std::error_code ec;
    p = p.lexically_normal();
    // Climbs to the nearest existing ancestor; the root, whose parent is itself, stops the climb.
    // "/data/new/game" with only "/data" present queries "/data".
    while (!fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p)
        p = p.parent_path();
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) != 0)
        return 0;
    // f_bavail is the blocks free to unprivileged users and f_frsize the block size those counts
    // use.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

void SetAvailableDiskSpaceForTesting(std::function<std::uint64_t(const std::wstring&)> query) {
    std::lock_guard<std::mutex> lock(g_spaceMutex);
    g_spaceQuery = std::move(query);
}

// Both desktop numbers map to the same folder; an unknown number gives "" without asking the
// platform.
std::wstring GetSpecialFolderPath(int csidl) {
    using zu::platform::SpecialFolder;
    SpecialFolder folder;
    switch (csidl) {
        case kCsidlDesktop:
        case kCsidlDesktopDirectory:
            folder = SpecialFolder::Desktop;
            break;
        case kCsidlPrograms:
            folder = SpecialFolder::Programs;
            break;
        case kCsidlLocalAppData:
            folder = SpecialFolder::LocalAppData;
            break;
        case kCsidlProgramFiles:
            folder = SpecialFolder::ProgramFiles;
            break;
        case kCsidlProgramFilesX86:
            folder = SpecialFolder::ProgramFilesX86;
            break;
        default:
            return L"";
    }
    return Utf8ToWide(zu::platform::specialFolderPath(folder));
}

std::wstring GetProcessImagePath(int processId) {
    return Utf8ToWide(zu::platform::processImagePath(processId));
}

// An empty path is refused before the platform is asked.
bool GrantUsersFullAccess(const std::string& utf8Path) {
    if (utf8Path.empty())
        return false;
    return zu::platform::grantAccess(utf8Path, "Users", zu::platform::kGenericAll,
                                     zu::platform::kObjectInherit | zu::platform::kContainerInherit);
}

std::wstring ReadInstallerRegValue(const std::wstring& valueName) {
    // Reads at most 512 bytes, and textOfData keeps at most 256 units (512 bytes), matching the
    // header's limit.
    const auto read = Registry::fromEnvironment().queryValue(kHkeyCurrentUser, registryPath(kInstallerRegKey),
                                                             WideToUtf8(valueName), 512);
    if (read.status != RegistryStatus::Ok)
        return L"";
    return textOfData(read.data, 256);
}

bool WriteInstallerRegValue(const std::wstring& valueName, const std::wstring& value) {
    return WriteRegString(kHkeyCurrentUser, kInstallerRegKey, valueName, value);
}

std::wstring ReadRegString(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                           const std::wstring& defaultValue) {
    // kRegStringBufferBytes is 2048 bytes, which textOfData treats as 1024 UTF-16 units.
    const auto read = Registry::fromEnvironment().queryValue(root, registryPath(subKey),
                                                             WideToUtf8(valueName), kRegStringBufferBytes);
    if (read.status != RegistryStatus::Ok)
        return defaultValue;
    return textOfData(read.data, kRegStringBufferBytes / 2);
}

bool WriteRegString(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                    const std::wstring& value) {
    return Registry::fromEnvironment().setString(root, registryPath(subKey), WideToUtf8(valueName),
                                                 WideToUtf8(value)) == RegistryStatus::Ok;
}

std::uint32_t ReadRegDword(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                           std::uint32_t defaultValue) {
    // Only a DWORD counts: four bytes of a string or a shorter value are no number.
    return Registry::fromEnvironment()
        .readDword(root, registryPath(subKey), WideToUtf8(valueName))
        .value_or(defaultValue);
}

// Builds the link description in UTF-8 and hands it to the platform writer. Without a working
// folder the text before the target's last separator is used, and a target without a separator
// leaves it unset. The ".lnk" test is case-sensitive: "a.LNK" becomes "a.LNK.lnk".
bool CreateShortcutImpl(const std::wstring& targetPath, const std::wstring& shortcutPath,
                        const std::wstring& workingFolder, const std::wstring& description,
                        const std::wstring& iconPath, int iconIndex) {
    zu::platform::Shortcut link;
    link.target = WideToUtf8(targetPath);
    if (!workingFolder.empty()) {
        link.workingDirectory = WideToUtf8(workingFolder);
    } else {
        const size_t cut = targetPath.find_last_of(L"\\/");
        if (cut != std::wstring::npos)
            link.workingDirectory = WideToUtf8(targetPath.substr(0, cut));
    }
    link.description = WideToUtf8(description);
    if (!iconPath.empty()) {
        link.iconPath = WideToUtf8(iconPath);
        link.iconIndex = iconIndex;
    }
    std::wstring file = shortcutPath;
    if (file.size() < 4 || file.compare(file.size() - 4, 4, L".lnk") != 0)
        file += L".lnk";
    if (!zu::platform::writeShortcut(WideToUtf8(file), link)) {
        // The wide file name passes through the log's wide-text overload, so it is written as
        // UTF-8.
        ZU_LOG_ERROR << "CreateShortcutImpl: cannot write " << file;
        return false;
    }
    return true;
}

std::wstring NewUuidString() {
    // The generator is seeded once from eight random_device values; the mutex serializes draws,
    // since mt19937_64 has no locking of its own.
    static std::mutex mutex;
    static std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uint64_t high, low;
    {
        std::lock_guard<std::mutex> lock(mutex);
        high = generator();
        low = generator();
    }
    // Clears bits 12-15 of `high` and sets them to 4, so the third group always starts with '4'.
    // The top two bits of `low` become binary 10, so the fourth group starts with 8, 9, a or b.
    high = (high & ~0xF000ull) | 0x4000ull;            // version 4
    low = (low & ~(0xC0ull << 56)) | (0x80ull << 56);  // RFC 4122 variant
    wchar_t text[37];
    // 37 units hold 36 characters and the NUL. The groups print high bits 32-63, 16-31 and 0-15,
    // then low bits 48-63, then the low 48 bits as 12 hex digits.
    std::swprintf(text, 37, L"%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

std::wstring GetOrCreateInstallerUuid(const std::wstring& valueName) {
    // A missing value, and one too long to read, both come back empty and so lead to a new UUID.
    std::wstring value = ReadInstallerRegValue(valueName);
    if (!value.empty())
        return value;
    value = NewUuidString();
    // The write's result is not checked; the new UUID is returned either way.
    WriteInstallerRegValue(valueName, value);
    return value;
}

std::wstring Utf8ToWide(const std::string& utf8) {
    return zu::platform::utf8ToWide(utf8);
}

std::string WideToUtf8(const std::wstring& wide) {
    return zu::platform::wideToUtf8(wide);
}

std::wstring ToLower(const std::wstring& text) {
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

namespace {
template <typename String>
String replaceAllImpl(String text, const String& pattern, const String& replacement) {
    // Without this an empty pattern would match at every position and the loop would never end.
    if (pattern.empty())
        return text;
    // The search resumes past the inserted text, so a replacement that contains the pattern is not
    // replaced again. "a" to "aa" on "aa" gives "aaaa".
    for (size_t at = text.find(pattern); at != String::npos; at = text.find(pattern, at + replacement.size()))
        text.replace(at, pattern.size(), replacement);
    return text;
}
}  // namespace

std::wstring ReplaceAll(std::wstring text, const std::wstring& pattern, const std::wstring& replacement) {
    return replaceAllImpl(std::move(text), pattern, replacement);
}

std::string ReplaceAll(std::string text, const std::string& pattern, const std::string& replacement) {
    return replaceAllImpl(std::move(text), pattern, replacement);
}

std::wstring TrimWhitespace(const std::wstring& text) {
    static const wchar_t kSet[] = L" \t\n\r";
    const size_t first = text.find_first_not_of(kSet);
    // Empty or all-whitespace text gives "".
    if (first == std::wstring::npos)
        return L"";
    const size_t last = text.find_last_not_of(kSet);
    return text.substr(first, last - first + 1);
}

bool GzipCompress(const void* data, std::size_t size, std::string& out) {
    z_stream stream{};
    // windowBits 31 is zlib's 15-bit window plus 16, which selects the gzip header and trailer
    // instead of the zlib wrapper.
    int rc = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        if (rc == Z_MEM_ERROR)
            std::cerr << "Gzip compress failed! Memory is not enough!" << std::endl;
        else if (rc == Z_STREAM_ERROR)
            std::cerr << "Gzip compress failed! Zlib parameters error!" << std::endl;
        else
            std::cerr << "Gzip compress failed! Zlib inner error!" << std::endl;
        out.clear();
        return false;
    }
    // zlib counts input in 32-bit units: feed larger buffers in pieces.
    const auto* next = static_cast<const Bytef*>(data);
    std::size_t left = size;
    // The output grows by `chunk` each round: zlib's worst-case output for one input piece of at
    // most 1 GiB.
    const std::size_t chunk =
        deflateBound(&stream, static_cast<uLong>(std::min<std::size_t>(size, 1u << 30)));
    std::size_t produced = 0;
    for (;;) {
        // New input is handed over only once the last piece is used up; pieces of at most 1 GiB
        // fit zlib's 32-bit counter.
        if (stream.avail_in == 0 && left > 0) {
            const std::size_t piece = std::min<std::size_t>(left, 1u << 30);
            stream.next_in = const_cast<Bytef*>(next);
            stream.avail_in = static_cast<uInt>(piece);
            next += piece;
            left -= piece;
        }
        // Keeps `chunk` free bytes after the output so far. `out` is written from position 0, so
        // any old content is overwritten.
        if (out.size() < produced + chunk)
            out.resize(produced + chunk);
        stream.next_out = reinterpret_cast<Bytef*>(&out[produced]);
        stream.avail_out = static_cast<uInt>(chunk);
        // Z_FINISH is passed only after all input is handed over. Z_OK and Z_BUF_ERROR mean zlib
        // needs more room or input, Z_STREAM_END means done, and anything else is an error. Empty
        // input gets Z_FINISH on the first call and yields just the gzip header and trailer.
        rc = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        produced += chunk - stream.avail_out;
        if (rc == Z_OK || rc == Z_BUF_ERROR)
            continue;
        break;
    }
    if (rc == Z_STREAM_END) {
        deflateEnd(&stream);
        // Cuts the buffer down to the bytes zlib actually produced.
        out.resize(produced);
        return true;
    }
    if (rc == Z_MEM_ERROR)
        std::cerr << "Gzip compress failed! Memory Error!" << std::endl;
    else
        std::cerr << "Gzip compress failed! Error code: " << rc << std::endl;
    // The zlib state is freed on the failure path too.
    deflateEnd(&stream);
    out.clear();
    return false;
}

}  // namespace zu::util
