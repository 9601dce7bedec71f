#pragma once
// An installation of the game laid out as the installer plug-in, the launcher and the game
// leave it: the installed files, the uninstall entry, the shortcuts, the access grant on the
// install folder, the launcher's and the game's registry keys and the game's user data; and,
// around it, things of other programs
// that an uninstallation must leave alone. Paths of the profile come from the environment
// (the test sandbox), as the uninstaller reads them. Test-only; blocking I/O; one thread.
#include <filesystem>
#include <string>
#include <vector>

namespace zu::testing {

// The shipped configuration's names.
struct InstalledGame {
    std::string appName = "雾港传说";
    std::string appNameEn = "MistharborTales";
    std::string gameAppCode = "qmv";
    std::string gameExeName = "MistharborTales";
    std::string gameCompanyName = "vostra";
    std::string gameProductName = "MistharborTales";
};

class InstallationFixture {
public:
    // `installDir`: the folder the player chose. `uninstaller`: the program to place as
    // Launcher/uninstall.exe ("" for a stand-in file).
    explicit InstallationFixture(std::filesystem::path installDir, std::string uninstaller = {},
                                 InstalledGame game = {});

    // Lays out the installation and what the launcher and the game add to it.
    void install() const;
    // Lays out things of other programs beside it: another game's user data, other uninstall
    // entries, other keys of the organisation and of the game's company, shortcuts of other
    // programs, a sibling installation with its access grant (named like the game when the
    // installation is not).
    void plantSentinels() const;

    // Returns what is left of the installation (files, keys, shortcuts, user data), each as a
    // readable name; empty when all of it is gone.
    std::vector<std::string> leftovers() const;
    // Returns the sentinels that are missing or changed; empty when all are intact.
    std::vector<std::string> damagedSentinels() const;

    // The number of entries below the install folder that the uninstaller counts (no hidden ones).
    int visibleEntryCount() const;

    const std::filesystem::path& installDir() const { return m_installDir; }
    std::filesystem::path launcherDir() const { return m_installDir / "Launcher"; }
    const InstalledGame& game() const { return m_game; }

    // The profile's folders as the uninstaller finds them.
    static std::filesystem::path home();
    static std::filesystem::path desktop();
    static std::filesystem::path programsMenu();

    // The uninstall entry's key (below HKEY_CURRENT_USER).
    std::string uninstallKey() const;
    // Writes the uninstall entry for `installDir` as the plug-in writes it (quoted command).
    void registerUninstallEntry(const std::filesystem::path& installDir) const;

private:
    std::filesystem::path m_installDir;
    std::string m_uninstaller;
    InstalledGame m_game;
};

}  // namespace zu::testing
