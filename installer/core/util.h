#pragma once
// The plug-in's operating-system chores as free functions: paths and folders, free disk space,
// the access grant on the install folder, the registry, shortcut files, UUIDs, text helpers and
// gzip. They keep no state and report failure by their result (empty text, false, 0 or the
// default). Wide text holds paths, registry and shell text; narrow text holds UTF-8.
// Paths are native; functions that take paths apart accept '\' and '/' alike.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/registry.h"

namespace zu::util {

// Identifies a loaded module (program or shared library) by an address inside it.
using ModuleHandle = const void*;

// The shell folders the plug-in asks for, by their system numbers.
constexpr int kCsidlDesktop = 0x0000;
constexpr int kCsidlPrograms = 0x0002;
constexpr int kCsidlDesktopDirectory = 0x0010;
constexpr int kCsidlLocalAppData = 0x001c;
constexpr int kCsidlProgramFiles = 0x0026;
constexpr int kCsidlProgramFilesX86 = 0x002a;

// Registry roots.
using RegistryRoot = zu::platform::RegistryHive;
constexpr RegistryRoot kHkeyCurrentUser = zu::platform::RegistryHive::CurrentUser;
constexpr RegistryRoot kHkeyLocalMachine = zu::platform::RegistryHive::LocalMachine;

// The plug-in's own key under the current user.
inline constexpr wchar_t kInstallerRegKey[] = L"SOFTWARE\\VyGame\\ZuInstaller";

// --- Paths, folders and processes ---

// Returns true when a file or folder exists at the path (links followed). Does I/O; any thread.
bool PathExists(const std::wstring& path);

// The path as this system names it: UTF-8 with every backslash made '/'. Pure.
std::string NativePath(const std::wstring& path);

// Returns true when a folder exists at the path (links followed). Does I/O; any thread.
bool IsDirectory(const std::wstring& path);

// Returns whether every name after the path's root (drive, device prefix, '/'; a UNC server and
// share are names too) is one the system allows: no control character, none of < > : " | ? *
// (which would also reach the archiver as a pattern), no trailing dot or space, no device name
// such as CON, NUL, CONIN$, COM1 or LPT1 with or without an extension. Pure; any thread.
bool HasValidNames(const std::wstring& path);

// Returns whether the path can name an install folder: absolute on the local file system (one
// leading separator) and every name one the system allows. A share ("\\server\share",
// "//server/share"), a device or long-path form ("\\?\", "\\.\") and a relative path, a drive
// letter's ("C:\Games", "C:/Games") included, are refused: here the first two would land at the
// file system's root ("//srv" is "/srv") and the others in whatever folder the host runs in.
// Pure; any thread.
bool IsLocalAbsoluteFolder(const std::wstring& path);

// Creates the folder and its missing parents; true only when the last folder was newly made
// (an existing folder gives false). Does I/O; any thread.
bool CreateDirectories(const std::wstring& path);

// Returns the module that holds this code (the plug-in inside its host). No I/O; any thread.
ModuleHandle GetCurrentModule();

// Returns the folder of the module's file ("" when its name cannot be read). Does I/O; any thread.
std::wstring GetModuleDirectory(ModuleHandle module);

// Returns the folder part of a module's file name, never cutting into its root: "C:\A\b.dll"
// gives "C:\A", "C:\b.dll" gives "C:\", "/opt/a/b.so" gives "/opt/a", "/b.so" gives "/";
// drive, UNC ("\\server\") and device ("\\?\", "\\.\") roots are kept whole. Pure; any thread.
std::wstring ModuleDirectoryOf(const std::wstring& moduleFileName);

// Returns the bytes the current user may still write on the volume that holds the path (the
// path itself need not exist: its nearest existing folder decides); 0 for a relative path or when
// the query fails. Does I/O; any thread.
std::uint64_t GetAvailableDiskSpace(const std::wstring& path);

// Test seam: replaces GetAvailableDiskSpace process-wide until reset with an empty function.
void SetAvailableDiskSpaceForTesting(std::function<std::uint64_t(const std::wstring&)> query);

// Returns the shell folder (kCsidl*), "" when unknown or unavailable. Does I/O; any thread.
std::wstring GetSpecialFolderPath(int csidl);

// Returns the executable path of a running process, "" when it cannot be read. Does I/O; any thread.
std::wstring GetProcessImagePath(int processId);

// Gives the local group "Users" full access to the folder, inherited by everything below it.
// The grant is recorded in the access lists of the registry store (platform/access.h), never by
// opening permission bits. false for an empty or missing path or a failed write. Does I/O.
bool GrantUsersFullAccess(const std::string& utf8Path);

// --- Registry ---

// Reads a value of the plug-in's own key whatever its type, as text up to its first NUL; empty
// when missing or when its data (terminating NUL included) exceeds 512 bytes. Does I/O; any thread.
std::wstring ReadInstallerRegValue(const std::wstring& valueName);

// Writes a REG_SZ value of the plug-in's own key, creating it. Does I/O; any thread.
bool WriteInstallerRegValue(const std::wstring& valueName, const std::wstring& value);

// The buffer ReadRegString reads a value into.
inline constexpr size_t kRegStringBufferBytes = 2048;

// Returns the value as text up to its first NUL (at most 1024 units) whatever its type, else the
// default; the default too when the data exceeds kRegStringBufferBytes. Does I/O; any thread.
std::wstring ReadRegString(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                           const std::wstring& defaultValue);

// Writes a REG_SZ value, creating the key. Does I/O; any thread.
bool WriteRegString(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                    const std::wstring& value);

// Returns a REG_DWORD value, else the default (also for a value of another type). Does I/O.
std::uint32_t ReadRegDword(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                           std::uint32_t defaultValue);

// --- Shell and identity ---

// Writes a shortcut file; ".lnk" is appended unless the path already ends with exactly ".lnk".
// An empty working folder means the target's folder. The link's folder must exist. Does I/O.
bool CreateShortcutImpl(const std::wstring& targetPath, const std::wstring& shortcutPath,
                        const std::wstring& workingFolder, const std::wstring& description,
                        const std::wstring& iconPath, int iconIndex);

// Returns a new random UUID, 36 lower-case characters (8-4-4-4-12), no braces. Any thread.
std::wstring NewUuidString();

// Returns the value of the plug-in's key, writing a new UUID there first when it is empty.
std::wstring GetOrCreateInstallerUuid(const std::wstring& valueName);

// --- Text ---

std::wstring Utf8ToWide(const std::string& utf8);  // invalid bytes become U+FFFD
std::string WideToUtf8(const std::wstring& wide);
// Every unit through towlower (the C library's classification, no locale of the user).
std::wstring ToLower(const std::wstring& text);
// Replaces every occurrence left to right, resuming after each replacement. `pattern` non-empty.
std::wstring ReplaceAll(std::wstring text, const std::wstring& pattern, const std::wstring& replacement);
std::string ReplaceAll(std::string text, const std::string& pattern, const std::string& replacement);
// Without leading and trailing space, tab, line feed and carriage return.
std::wstring TrimWhitespace(const std::wstring& text);

// Compresses the bytes into one gzip member in `out` (replacing its content). false with `out`
// empty on failure, the reason on standard error. No I/O; any thread.
bool GzipCompress(const void* data, std::size_t size, std::string& out);

}  // namespace zu::util
