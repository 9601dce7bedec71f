/*
 * Lays out a test installation in the sandboxed profile and registry, then judges what an
 * uninstall left of it. install writes the package files, the uninstaller, a gzipped channel file,
 * the uninstall entry, a Users grant on the install folder, shortcuts, registry settings and user
 * data; plantSentinels writes other programs' files and keys and a granted sibling folder.
 * leftovers names each checked part of the installation still present, and damagedSentinels names
 * each sentinel whose content or grant changed, so two empty lists mean a correct run. Planting
 * and checking both build their sentinel lists from the same functions, so the two stay in step.
 */
#include "uninstaller/testing/installation_fixture.h"

#include "launcher/foundation/gzip.h"
#include "platform/access.h"
#include "platform/registry.h"
#include "platform/shell.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace zu::testing {
namespace fs = std::filesystem;
namespace {

using platform::Registry;
using platform::RegistryHive;

// Every key of the fixture lies below the current user's hive.
constexpr RegistryHive kUser = RegistryHive::CurrentUser;

Registry registry() {
    // Each use reads the registry's location from the environment, as the uninstaller does, so the
    // test's sandboxed registry applies.
    return Registry::fromEnvironment();
}

void write(const fs::path& path, const std::string& bytes) {
    // Parents are created first so deep paths from the tables can be written directly; truncation
    // means writing a sentinel again restores its content.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file reads as an empty string, which never equals a sentinel's
    // content, so it counts as damaged.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool present(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link, even a dangling one, counts as present;
    // any error reading the status counts as absent.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Shortcut targets and folders are written with backslashes only.
std::string backslashed(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string gzipped(const std::string& text) {
    std::string packed;
    // The packed bytes are appended to `packed`; the text's size is passed as 32 bits.
    zu::gzip(reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::uint32_t>(text.size()),
             packed);
    return packed;
}

// Files of the installation, below the install folder.
struct InstalledFile {
    const char* path;
    const char* content;
};
// Includes a hidden state file, which visibleEntryCount skips, and a non-ASCII bundle name, which
// install writes through u8path.
constexpr InstalledFile kInstalledFiles[] = {
    {"Launcher/Launcher.exe", "launcher program"},
    {"Launcher/7z.exe", "archive program"},
    {"Launcher/tid.dat", "Xy12Qr34Zw56"},
    {"Launcher/logs/launcher.log", "[Unknown:0] started\n"},
    {"Launcher/logs/launcher.1.log", "[Unknown:0] older\n"},
    {"Client/MistharborTales.exe", "game program"},
    {"Client/local_filelist.json", "[]"},
    {"Client/MistharborTales_Data/StreamingAssets/MoxKit/moxkit.properties",
     "channelId=1\ncochannelId=300\n"},
    {"Client/MistharborTales_Data/StreamingAssets/Bundles/地图.bundle", "bundle"},
    {"Client/MistharborTales_Data/Plugins/x86_64/tid.dat", "Xy12Qr34Zw56"},
    {"Client/MistharborTales_Data/LocalAssets/cache.bin", "cache"},
    {".install_state", "hidden state of the installation"},
    {"temp/MistharborTales_Data/level0.dwn", "partial download"},
};

// Files of other programs that must survive, with their content.
struct Sentinel {
    fs::path path;
    std::string content;
};

// Another game installed beside this one.
fs::path siblingInstallation(const fs::path& installDir, const InstalledGame& game) {
    // Named like the game unless the install folder already is, then "OtherGame": ".../Games"
    // gives ".../MistharborTales", while ".../MistharborTales" gives ".../OtherGame".
    return installDir.parent_path() /
           (installDir.filename() == game.appNameEn ? "OtherGame" : game.appNameEn);
}

std::vector<Sentinel> fileSentinels(const fs::path& installDir, const InstalledGame& game) {
    // Each sits next to a path the installation uses, such as the company's OtherProduct folder
    // beside its product folder, so removing too broadly damages one.
    const fs::path localLow = InstallationFixture::home() / "AppData/LocalLow";
    return {
        {localLow / "othercompany/OtherGame/save.dat", "another game's save"},
        {localLow / game.gameCompanyName / "OtherProduct/save.dat", "the company's other game"},
        {localLow / ("Unity/" + game.gameCompanyName + "_OtherProduct/cache.dat"),
         "engine data of another game"},
        {InstallationFixture::home() / "AppData/Local/Morvel/OtherGame/data.bin", "the maker's other data"},
        {InstallationFixture::programsMenu() / "其他游戏/其他游戏.lnk", "another program's shortcut"},
        {InstallationFixture::desktop() / "其他游戏.lnk", "another desktop shortcut"},
        {siblingInstallation(installDir, game) / "Launcher/Launcher.exe", "a sibling installation"},
    };
}

struct KeySentinel {
    std::string key;
    std::string value;
};

std::vector<KeySentinel> keySentinels(const InstalledGame& game) {
    // Keys beside the game's own: another uninstall entry, other subkeys of VyGame, and the
    // company's and maker's other products.
    return {
        {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OtherGame", "other uninstall entry"},
        {"Software\\VyGame\\ZuUninstaller", "the uninstaller's own settings"},
        {"Software\\VyGame\\ZuInstaller", "the installer's settings"},
        {"Software\\VyGame\\其他游戏", "another game's launcher settings"},
        {"Software\\" + game.gameCompanyName + "\\OtherProduct", "the company's other game"},
        {"Software\\Morvel\\OtherGame", "the maker's other game"},
    };
}

// Whether the folder holds a grant of its own (not one inherited from above).
bool hasOwnGrant(const fs::path& folder) {
    // Only a grant set on the folder itself counts; entries inherited from a parent are ignored,
    // so the sandbox's default access does not show as one.
    for (const platform::AccessGrant& grant : platform::accessGrants(folder.string()))
        if (!grant.inherited)
            return true;
    return false;
}

}  // namespace

InstallationFixture::InstallationFixture(fs::path installDir, std::string uninstaller, InstalledGame game)
    : m_installDir(std::move(installDir)), m_uninstaller(std::move(uninstaller)), m_game(std::move(game)) {}

fs::path InstallationFixture::home() {
    const char* profile = std::getenv("USERPROFILE");
    return fs::path(profile && *profile ? profile : std::getenv("HOME"));
}

fs::path InstallationFixture::desktop() {
    return platform::specialFolderPath(platform::SpecialFolder::Desktop);
}

fs::path InstallationFixture::programsMenu() {
    return platform::specialFolderPath(platform::SpecialFolder::Programs);
}

std::string InstallationFixture::uninstallKey() const {
    // The entry's key is named by appNameEn, below HKEY_CURRENT_USER.
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + m_game.appNameEn;
}

void InstallationFixture::registerUninstallEntry(const fs::path& installDir) const {
    const Registry store = registry();
    const std::string folder = installDir.string();
    // As the installer writes them here: every backslash of the folder turned to '/', the
    // command between quotes.
    const auto written = [](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    };
    store.setString(kUser, uninstallKey(), "DisplayIcon", written(folder + "/Launcher/Launcher.exe"));
    store.setString(kUser, uninstallKey(), "DisplayName", m_game.appName);
    store.setString(kUser, uninstallKey(), "DisplayVersion", "1.2.1");
    store.setString(kUser, uninstallKey(), "Publisher", "Morvel Network");
    // The command is quoted as a whole, so a folder with spaces stays one path.
    store.setString(kUser, uninstallKey(), "UninstallString",
                    '"' + written(folder + "/Launcher/uninstall.exe") + '"');
}

void InstallationFixture::install() const {
    // The package's files, then what the installer adds to them.
    for (const InstalledFile& file : kInstalledFiles)
        write(m_installDir / fs::u8path(file.path), file.content);
    // An empty folder, so a removal must also handle folders with nothing in them.
    fs::create_directories(m_installDir / "temp/empty");
    // With no program given, a text file stands in; overwrite_existing lets install run again over
    // an earlier layout.
    if (m_uninstaller.empty())
        write(launcherDir() / "uninstall.exe", "uninstaller program");
    else
        fs::copy_file(m_uninstaller, launcherDir() / "uninstall.exe", fs::copy_options::overwrite_existing);
    // The channel file is stored gzipped.
    write(launcherDir() / "chid_info.json", gzipped(R"({"channelId":"2001","cochannelId":"301"})"));
    registerUninstallEntry(m_installDir);
    // Full access for Users, inherited by files and subfolders; leftovers reports it while the
    // folder still holds it as its own grant.
    platform::grantAccess(m_installDir.string(), "Users", platform::kGenericAll,
                          platform::kObjectInherit | platform::kContainerInherit);

    const std::string launcher = backslashed((launcherDir() / "Launcher.exe").string());
    const std::string uninstaller = backslashed((launcherDir() / "uninstall.exe").string());
    platform::Shortcut toLauncher{launcher, "", backslashed(launcherDir().string()), "", "", 0};
    platform::Shortcut toUninstaller{uninstaller, "", backslashed(launcherDir().string()), "", "", 0};
    platform::writeShortcut((m_installDir / (m_game.appName + ".lnk")).string(), toLauncher);
    // The sandbox profile may lack these folders, so they are created before any shortcut is
    // written.
    fs::create_directories(desktop());
    platform::writeShortcut((desktop() / (m_game.appName + ".lnk")).string(), toLauncher);
    fs::create_directories(programsMenu() / m_game.appName);
    platform::writeShortcut((programsMenu() / m_game.appName / (m_game.appName + ".lnk")).string(),
                            toLauncher);
    // The uninstall shortcut shares the menu folder with the launcher's, so removing that folder
    // takes both.
    platform::writeShortcut((programsMenu() / m_game.appName / "卸载.lnk").string(), toUninstaller);

    // The launcher's settings and the game's own key and user data.
    const Registry store = registry();
    const std::string settings = "Software\\VyGame\\" + m_game.appName;
    store.setString(kUser, settings, "DeviceId", "4C4C4544-0042-3510-8052-B4C04F384E32");
    store.setString(kUser, settings, "UniqueUuid", "0c5e3f4a-8a8f-4d3c-9c5f-2f1d0e7b6a55");
    store.setString(kUser, settings, "gameVersion", "1.0.0");
    store.setString(kUser, settings, "gameVersionId", "ver-2026-1214-0a1b2");
    store.setString(kUser, settings + "\\GameSettings", "resolution", "1366*768");
    store.setString(kUser, settings + "\\GameSettings", "fullscreen", "false");
    const std::string gameKey = "Software\\" + m_game.gameCompanyName + "\\" + m_game.gameProductName;
    store.setDword(kUser, gameKey, "Screenmanager Resolution Width_h182942802", 1366);
    store.setBinary(kUser, gameKey + "\\Unity\\UnityEditor", "last", {1, 2, 3});
    // One Morvel key for each of the three names; leftovers checks the same three.
    for (const std::string& name : {m_game.appNameEn, m_game.appName, m_game.gameAppCode})
        store.setString(kUser, "Software\\Morvel\\" + name, "installed", "1");

    const fs::path localLow = home() / "AppData/LocalLow";
    // User data below LocalLow and Local, matching the profile paths that leftovers checks.
    write(localLow / m_game.gameCompanyName / m_game.gameProductName / "Player.log", "game log");
    write(localLow / m_game.gameCompanyName / m_game.gameProductName / "saves/.profile", "hidden save");
    write(localLow / ("Unity/" + m_game.gameCompanyName + "_" + m_game.gameProductName) / "Analytics/values",
          "1");
    write(home() / "AppData/Local/Morvel" / m_game.appNameEn / "cache/state.json", "{}");
}

void InstallationFixture::plantSentinels() const {
    // Rewriting truncates each file, so planting again restores damaged sentinels.
    for (const Sentinel& sentinel : fileSentinels(m_installDir, m_game))
        write(sentinel.path, sentinel.content);
    for (const KeySentinel& sentinel : keySentinels(m_game))
        registry().setString(kUser, sentinel.key, "sentinel", sentinel.value);
    // The same inheritable Users grant as the installation's, so a removal that strips grants by
    // folder name shows in damagedSentinels.
    platform::grantAccess(siblingInstallation(m_installDir, m_game).string(), "Users", platform::kGenericAll,
                          platform::kObjectInherit | platform::kContainerInherit);
}

std::vector<std::string> InstallationFixture::leftovers() const {
    std::vector<std::string> left;
    std::error_code ec;
    if (present(m_installDir)) {
        // Every file and folder below is reported, empty ones included; a listing error ends the
        // walk without a report.
        for (fs::recursive_directory_iterator it(m_installDir, ec), end; !ec && it != end; it.increment(ec))
            left.push_back("file " + it->path().string());
    }
    const Registry store = registry();
    // The same keys that install and registerUninstallEntry write.
    const std::vector<std::string> keys = {
        uninstallKey(),
        "Software\\VyGame\\" + m_game.appName,
        "Software\\" + m_game.gameCompanyName + "\\" + m_game.gameProductName,
        "Software\\Morvel\\" + m_game.appNameEn,
        "Software\\Morvel\\" + m_game.appName,
        "Software\\Morvel\\" + m_game.gameAppCode,
    };
    for (const std::string& key : keys)
        if (store.keyExists(kUser, key))
            left.push_back("key " + key);
    // Whole folders are checked, so any file left inside keeps the folder present and reported.
    const std::vector<fs::path> profile = {
        desktop() / (m_game.appName + ".lnk"),
        programsMenu() / m_game.appName,
        home() / "AppData/LocalLow" / m_game.gameCompanyName / m_game.gameProductName,
        home() / "AppData/LocalLow/Unity" / (m_game.gameCompanyName + "_" + m_game.gameProductName),
        home() / "AppData/Local/Morvel" / m_game.appNameEn,
    };
    for (const fs::path& path : profile)
        if (present(path))
            left.push_back("profile " + path.string());
    if (hasOwnGrant(m_installDir))
        left.push_back("access grant " + m_installDir.string());
    return left;
}

std::vector<std::string> InstallationFixture::damagedSentinels() const {
    std::vector<std::string> damaged;
    for (const Sentinel& sentinel : fileSentinels(m_installDir, m_game))
        if (read(sentinel.path) != sentinel.content)
            damaged.push_back(sentinel.path.string());
    for (const KeySentinel& sentinel : keySentinels(m_game))
        if (registry().readString(kUser, sentinel.key, "sentinel") != sentinel.value)
            damaged.push_back(sentinel.key);
    // A sibling that lost its own grant, or was removed, counts as damaged.
    if (!hasOwnGrant(siblingInstallation(m_installDir, m_game)))
        damaged.push_back("access grant " + siblingInstallation(m_installDir, m_game).string());
    return damaged;
}

int InstallationFixture::visibleEntryCount() const {
    int count = 0;
    std::error_code ec;
    // Entries whose names start with '.' are not counted and hidden folders are not entered. After
    // install alone this counts 28: 13 folders and 15 files, the state file left out.
    for (fs::recursive_directory_iterator it(m_installDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        ++count;
    }
    return count;
}

}  // namespace zu::testing
