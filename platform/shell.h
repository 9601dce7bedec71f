#pragma once
// Shell stand-ins: the special folders of the current user and shell shortcut (".lnk") files.
// Folders come from environment variables, with defaults under $HOME / XDG, so tests and users
// can place them anywhere. Shortcut files hold a small JSON document of our own with what a
// shell link records. Paths are UTF-8; '\' counts as a separator like '/'. Qt-free.
#include <optional>
#include <string>

namespace zu::platform {

enum class SpecialFolder {
    Desktop,          // ZU_DESKTOP_DIR, else $HOME/Desktop
    Programs,         // ZU_PROGRAMS_DIR, else ${XDG_DATA_HOME:-$HOME/.local/share}/applications
    ProgramFiles,     // ZU_PROGRAM_FILES_DIR, else $HOME/Program Files
    ProgramFilesX86,  // ZU_PROGRAM_FILES_X86_DIR, else $HOME/Program Files (x86)
    LocalAppData,     // ZU_LOCAL_APPDATA_DIR, else $HOME/AppData/Local
    Temp,             // ZU_TEMP_DIR, else <LocalAppData>/Temp (its parent is always writable)
};

// The folder's path without a trailing separator, whether or not it exists yet: a lookup creates
// nothing, a caller that writes into the folder creates it. "" without a home folder to put it
// under or when a file stands where the folder or one of its parents would be. Reads the file
// system; any thread.
std::string specialFolderPath(SpecialFolder folder);

// What a shell link records.
struct Shortcut {
    std::string target;
    std::string arguments;
    std::string workingDirectory;
    std::string description;
    std::string iconPath;
    int iconIndex = 0;
};

// Writes (or replaces) the shortcut file at linkPath exactly as named; the folder must exist.
// Atomic: readers see the old or the new file. Returns false on any failure. Does I/O; any thread.
bool writeShortcut(const std::string& linkPath, const Shortcut& shortcut);

// The shortcut stored at linkPath; nullopt when missing or not a shortcut file. Does I/O.
std::optional<Shortcut> readShortcut(const std::string& linkPath);

// Removes the shortcut file; false when there was none or it could not be removed. Does I/O.
bool deleteShortcut(const std::string& linkPath);

}  // namespace zu::platform
