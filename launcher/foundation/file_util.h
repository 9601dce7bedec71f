#pragma once
// File and path helpers of the launcher's engine. Wide-string paths are UTF-32 here and are
// turned into file-system paths through UTF-8, never through the process locale, so Chinese
// paths work under LANG=C. Failures are results (false or ""); nothing throws.
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zu {

// Returns whether `name` can be one component of a key path or a file path: not empty, not "."
// or "..", no '/' or '\\', no NUL. A name from configuration goes into a path or key only when it
// is plain: an empty one would widen a removal to the parent, a separator or ".." lead it
// elsewhere. Pure; any thread.
bool isPlainName(const QString& name);

// Returns the file-system path for a wide path (UTF-8 bytes). Pure; any thread.
std::filesystem::path toFsPath(const std::wstring& path);
// Returns the file-system path for a Qt path (UTF-8 bytes). Pure; any thread.
std::filesystem::path toFsPath(const QString& path);

// Which side of a copy failed: reading the source or making and writing the destination.
enum class CopyFailure { None, Source, Destination };

// Returns true when the regular file `source` was copied to a new file at `destination` with
// its permission bits (whatever stood at that name is replaced, never written through); false
// for an empty path or any error, whose system error number goes to `systemError` and its side
// to `failedAt` when given (0 and None when there is none). A link or anything but a regular
// file at `source` is not read (ELOOP, ENXIO, EISDIR). Does I/O; any thread.
bool copyFile(const std::wstring& source, const std::wstring& destination, int* systemError = nullptr,
              CopyFailure* failedAt = nullptr);

// Replaces the file at `path` with `content` as platform::replaceFile does (a link or FIFO at
// `path` is replaced itself, never written through), keeping the permission bits of the regular
// file it replaces. Returns 0 or the system error number. Does I/O; any thread.
int replaceFileKeepingMode(const std::filesystem::path& path, const std::string& content);

// Makes every later copyFile fail at the destination with the system error number `error`
// before touching a file (0 restores real copies), so tests can fill a disk. Any thread; affects the whole
// process.
void setCopyFileErrorForTesting(int error);

// Returns true when at least one folder of the tree was created; false when it already
// existed or on error. Does I/O; any thread.
bool createDirectoryRecursive(const std::wstring& folder);

// Returns true when strictly more than `bytes` are available to the user on the file system
// that holds `path` (measured at its nearest existing ancestor); false for an empty path or
// when the space cannot be queried. Does I/O; any thread.
bool hasEnoughSpace(const std::wstring& path, std::uint64_t bytes);

// Available bytes of the file system holding an existing folder, or nothing on error.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Replaces the free-space query used by hasEnoughSpace (an empty function restores the real
// one) so tests can make "not enough space" happen. Any thread; affects the whole process.
void setFreeSpaceQueryForTesting(FreeSpaceQuery query);

// Returns the path with every separator turned into this platform's ('/' here, so manifest
// paths written with '\' work too). Pure; any thread.
std::wstring toNativePath(const std::wstring& path);

// Returns the wide form of UTF-8 text (invalid bytes become U+FFFD). Pure; any thread.
std::wstring utf8ToWide(const std::string& text);

// Returns the UTF-8 form of wide text. Pure; any thread.
std::string wideToUtf8(const std::wstring& text);

// Returns $USERPROFILE, else the first home location, else "". Reads the environment; any thread.
QString getUserProfileDir();

// Removes every file whose name ends with `suffix` (case-sensitive) below `folder`, at any
// depth, without following symbolic links into other folders. Returns false when a removal
// or a listing inside the tree failed (the walk still goes on). Does I/O; any thread.
bool removeFilesWithSuffix(const QString& folder, const QString& suffix);

}  // namespace zu
