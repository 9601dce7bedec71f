#pragma once
// What the installer hands to the launcher through its folder: the channel file
// "Launcher/chid_info.json" (gzip of compact JSON) and the tracking id files "tid.dat" taken from
// the installer host's file name. Problems are log lines; only a channel file that is due and
// cannot be written fails the installation.
#include <optional>
#include <string>

#include "installer/core/overlay_values.h"

namespace zu::installer {

// Writes "<installFolder>/Launcher/chid_info.json" from the host's channel values; nothing when
// both are empty (a channel file that came with the package stays). The file is compressed first
// and replaces the old one whole, through a temporary file and a rename. Temporary files an earlier
// run left ("chid_info.json.<id>.tmp") go first in either case. false only when the file was due
// and could not be written (logged). Does I/O; install thread.
bool AdjustChannelInfo(const std::wstring& installFolder,
                       const OverlayChannel& overlay = CurrentOverlayChannel());
// The same in the install folder open at `installFolderFd` (-1: none), never following a link
// below it: every account may write there. Does I/O; install thread.
bool AdjustChannelInfo(int installFolderFd, const OverlayChannel& overlay = CurrentOverlayChannel());

// Returns the tracking id of the installer host's file name "<anything>_ua-<id>.exe", or nothing
// (logged). Does I/O (reads the program path); any thread.
std::optional<std::string> ExtractTrackingIdFromInstallerName();
// Test seam: the host path that ExtractTrackingIdFromInstallerName reads ("": the real one).
void SetInstallerPathForTesting(const std::wstring& hostPath);
// The same for a given host path. No I/O; any thread.
std::optional<std::string> ExtractTrackingIdFromPath(const std::wstring& hostPath);

// Writes the tracking id into "Launcher/tid.dat" and, when the game's plug-in folder came with
// the package, into "Client/<clientName>_Data/Plugins/x86_64/tid.dat". Does I/O; install thread.
void WriteTrackingId(const std::wstring& installFolder, const std::optional<std::string>& id,
                     const std::string& clientName);
// The same in the install folder open at `installFolderFd` (-1: none), never following a link
// below it. Does I/O; install thread.
void WriteTrackingId(int installFolderFd, const std::optional<std::string>& id,
                     const std::string& clientName);

// Writes "tid.dat" with the id into the folder open at `folderFd` unless something stands there
// (an id is never replaced, a link never followed); -1 is a missing folder (logged). Does I/O;
// install thread.
void WriteTrackingIdFile(int folderFd, const std::string& id, const std::string& tag);

// Replaces the file `name` in the folder open at `folderFd` with `bytes` through a new temporary
// file of a random name beside it and a rename, so readers never see a half-written file, a link
// in its place is replaced, not followed, and no name planted beforehand stops it; so is an empty
// folder there, while one holding anything stays. false with errno set when any step fails (the
// old file then stays). Does I/O.
bool WriteFileReplacing(int folderFd, const std::string& name, const std::string& bytes);

}  // namespace zu::installer
