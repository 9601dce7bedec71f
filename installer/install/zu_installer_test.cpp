#include "installer/install/zu_installer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "installer/core/app_config.h"
#include "installer/core/log.h"
#include "installer/core/overlay_values.h"
#include "installer/core/resources.h"
#include "installer/core/util.h"
#include "installer/install/channel_handover.h"
#include "installer/install/install_folder.h"
#include "installer/install/install_registration.h"
#include "installer/testing/test_support.h"
#include "platform/access.h"
#include "platform/file_version.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/version_resource_builder.h"
#include "zu/testing/files.h"
#include "zu/testing/mount_namespace.h"

namespace zu::installer {
namespace {

namespace fs = std::filesystem;
using zu::installer::testing::Logged;
using zu::installer::testing::LogText;
using zu::installer::testing::Sandbox;
using zu::installer::testing::Wide;
using zu::util::Utf8ToWide;
using namespace std::chrono_literals;

const wchar_t kRegistering[] = L"\u6b63\u5728\u5411\u7cfb\u7edf\u6ce8\u518c...";
const wchar_t kRuntime[] = L"\u6b63\u5728\u5b89\u88c5\u8fd0\u884c\u73af\u5883...";
const char kKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MistharborTales";

// Every entry below the folder, links not followed: its kind, and its size and a hash of its
// bytes or its link target.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "folder";
        else {
            const std::string bytes = zu::testing::readFile(entry.path());
            entries[name] = std::to_string(bytes.size()) + " bytes, hash " +
                            std::to_string(std::hash<std::string>{}(bytes));
        }
    }
    return entries;
}

// The entries whose kind or bytes differ between two snapshots, each as "name: before -> after".
std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::map<std::string, std::pair<std::string, std::string>> both;
    for (const auto& [name, what] : before)
        both[name].first = what;
    for (const auto& [name, what] : after)
        both[name].second = what;
    std::vector<std::string> changes;
    for (const auto& [name, what] : both)
        if (what.first != what.second)
            changes.push_back(name + ": " + (what.first.empty() ? "none" : what.first) + " -> " +
                              (what.second.empty() ? "none" : what.second));
    return changes;
}

// An install folder's entries, and those of each folder that runs kept in it ("<kept>/<path>")
// by the path they would have in the installation.
struct Placed {
    std::map<std::string, std::string> placed;
    std::map<std::string, std::map<std::string, std::string>> kept;
};

Placed look(const fs::path& folder) {
    Placed state;
    for (const auto& [name, what] : snapshot(folder)) {
        const size_t slash = name.find('/');
        const std::string top = name.substr(0, slash);
        if (top.rfind(".zu-install-", 0) != 0)
            state.placed[name] = what;
        else if (slash != std::string::npos)
            state.kept[top][name.substr(slash + 1)] = what;
        else
            state.kept[top];
    }
    return state;
}

// The files of `installed` that are neither in their place nor in a kept folder with their bytes.
std::vector<std::string> lost(const std::map<std::string, std::string>& installed, const Placed& state) {
    std::vector<std::string> missing;
    for (const auto& [name, what] : installed) {
        bool found = what == "folder" || (state.placed.count(name) && state.placed.at(name) == what);
        for (const auto& [kept, entries] : state.kept)
            found = found || (entries.count(name) && entries.at(name) == what);
        if (!found)
            missing.push_back(name);
    }
    return missing;
}

// The entries without the shortcut in the folder, which names its own folder.
std::map<std::string, std::string> withoutShortcut(std::map<std::string, std::string> entries) {
    for (auto entry = entries.begin(); entry != entries.end();)
        entry = fs::path(entry->first).extension() == ".lnk" ? entries.erase(entry) : std::next(entry);
    return entries;
}

// What a run reported, gathered from the install thread.
struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::wstring>> progress;
    int finished = 0;
    std::vector<std::wstring> errors;

    void attach(ZuInstaller& installer) {
        installer.SetProgressCallback([this](int percent, const std::wstring& text) {
            std::lock_guard<std::mutex> lock(mutex);
            progress.emplace_back(percent, text);
        });
        installer.SetFinishCallback([this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            changed.notify_all();
        });
        installer.SetErrorCallback([this](const std::wstring& message) {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(message);
            changed.notify_all();
        });
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 60s, [this] { return finished + errors.size() > 0; });
    }
};

class ZuInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogText();
        ASSERT_TRUE(zu::AppConfig::instance().loadConfig());
        ::setenv("ZU_DESKTOP_DIR", (Sandbox() / "Desktop").c_str(), 1);
        ::setenv("ZU_PROGRAMS_DIR", (Sandbox() / "Programs").c_str(), 1);
        m_setup = Sandbox() / "setup";
        fs::create_directories(m_setup / "data");
        writeSevenZip("exec 7zz \"$@\"\n");
    }
    void TearDown() override {
        zu::installer::ZuInstaller::WaitForRunsToEnd();  // no run may outlive the sandbox
        zu::util::SetAvailableDiskSpaceForTesting({});
        InstallFolder::SetFaultForTesting({});
        SetInstallerPathForTesting(L"");
        g_overlayChannelId.clear();
        g_overlayCochannelId.clear();
    }
    void writeSevenZip(const std::string& body) {
        zu::testing::writeFile(m_setup / "7z.exe", "#!/bin/sh\n" + body);
        fs::permissions(m_setup / "7z.exe", fs::perms::owner_all);
    }
    // The package: Launcher/ with the launcher and the uninstaller, Client/ with the game.
    void writePackage(bool withLauncher = true, bool folderEntries = true) {
        const fs::path source = Sandbox() / "package";
        fs::remove_all(source);
        fs::create_directories(source / "Launcher");
        if (withLauncher)
            fs::copy_file(ZU_ELF_FIXTURE_LIB, source / "Launcher" / "Launcher.exe",
                          fs::copy_options::overwrite_existing);
        zu::testing::writeFile(source / "Launcher" / "uninstall.exe", "uninstaller");
        zu::testing::writeFile(source / "Client" / "MistharborTales.exe", std::string(6 << 20, 'g'));
        zu::testing::writeFile(
            source / "Client" / "MistharborTales_Data" / "Plugins" / "x86_64" / "plugin.so", "p");
        for (int i = 0; i < 40; ++i)
            zu::testing::writeFile(source / "Client" / "data" / ("f" + std::to_string(i)),
                                   std::string(1000 + i, 'd'));
        pack(source, folderEntries);
    }
    // Packs the folder `source` into the package: by the archiver with an entry per folder, or by
    // a packer that writes files only.
    void pack(const fs::path& source, bool folderEntries = true) {
        fs::remove(m_setup / "data" / "data.zip");
        const std::string archive = (m_setup / "data" / "data.zip").string();
        const std::string command =
            folderEntries
                ? "cd '" + source.string() + "' && 7zz a -tzip -mx=0 -bso0 -bsp0 '" + archive + "' ."
                : "cd '" + source.string() +
                      "' && python3 -c 'import os, sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1], \"w\")\n"
                      "for d, _, files in os.walk(\".\"):\n"
                      "    for f in files: z.write(os.path.join(d, f))' '" +
                      archive + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // A version of the game: its launcher is the program at `launcher`, every other file holds
    // bytes of that version only, and each version has files and folders the other lacks and an
    // entry that is a file in one and a folder in the other. Returns the package's copy at `zip`.
    void writeVersion(const std::string& version, const char* launcher, const fs::path& zip) {
        const fs::path source = Sandbox() / ("version-" + version);
        const bool first = version == "A";
        std::map<std::string, std::string> files = {
            {"Launcher/uninstall.exe", "uninstaller " + version},
            {"Client/MistharborTales.exe", std::string(4096, version[0])},
            {"Client/MistharborTales_Data/Plugins/x86_64/plugin.so", "plugin " + version},
            {first ? "Client/onlyA.txt" : "Client/onlyB.txt", "only in " + version},
            {first ? "Client/retired/old.bin" : "Client/added/deep/new.bin", "folder only in " + version},
            {first ? "Client/kind" : "Client/kind/inner.txt", "a file or a folder " + version},
            {first ? "Client/shape/inner.txt" : "Client/shape", "a folder or a file " + version},
        };
        for (int i = 0; i < 8; ++i)
            files["Client/data/f" + std::to_string(i)] = version + " data " + std::to_string(i);
        for (const auto& [name, bytes] : files)
            zu::testing::writeFile(source / name, bytes);
        fs::copy_file(launcher, source / "Launcher" / "Launcher.exe");
        pack(source);
        fs::copy_file(m_setup / "data" / "data.zip", zip, fs::copy_options::overwrite_existing);
    }
    // Runs one installation to its end.
    void install(const fs::path& folder, Outcome& outcome) {
        auto installer = makeInstaller();
        outcome.attach(*installer);
        installer->StartInstall(Wide(folder));
        ASSERT_TRUE(outcome.wait());
        ZuInstaller::WaitForRunsToEnd();
    }
    // Installs from the package `package`.
    void installFrom(const fs::path& package, const fs::path& folder, Outcome& outcome) {
        fs::copy_file(package, m_setup / "data" / "data.zip", fs::copy_options::overwrite_existing);
        install(folder, outcome);
    }
    // Writes the versions A and B ("a.zip", "b.zip" in the sandbox, and B cut in half as
    // "damaged.zip"), installs A into `folder` and into a reference folder with a file of the
    // player's beside it, updates the reference to B and returns its entries: what a clean update
    // gives.
    std::map<std::string, std::string> installBothVersions(const fs::path& folder) {
        writeVersion("A", ZU_ELF_FIXTURE_LIB, Sandbox() / "a.zip");
        writeVersion("B", ZU_ELF_FIXTURE_APP, Sandbox() / "b.zip");
        fs::copy_file(Sandbox() / "b.zip", Sandbox() / "damaged.zip");
        fs::resize_file(Sandbox() / "damaged.zip", fs::file_size(Sandbox() / "b.zip") / 2);
        const fs::path reference = Sandbox() / "Reference";
        for (const fs::path& installation : {reference, folder}) {
            Outcome first;
            installFrom(Sandbox() / "a.zip", installation, first);
            EXPECT_EQ(first.finished, 1);
            zu::testing::writeFile(installation / "Client" / "saved.txt", "the player's own");
        }
        Outcome update;
        installFrom(Sandbox() / "b.zip", reference, update);
        EXPECT_EQ(update.finished, 1);
        return snapshot(reference);
    }
    // Updates `folder` to B with the whole package: the installation is then the clean update's
    // (`updated`, see installBothVersions), and no folder is kept any more.
    void updateToItsEnd(const fs::path& folder, const std::map<std::string, std::string>& updated) {
        Outcome clean;
        installFrom(Sandbox() / "b.zip", folder, clean);
        EXPECT_EQ(clean.finished, 1);
        const Placed done = look(folder);
        EXPECT_THAT(changed(withoutShortcut(updated), withoutShortcut(done.placed)), ::testing::IsEmpty());
        EXPECT_TRUE(done.kept.empty());
    }
    std::unique_ptr<ZuInstaller> makeInstaller() {
        auto installer = std::make_unique<ZuInstaller>();
        installer->worker()->SetPluginFolder(Wide(m_setup));
        return installer;
    }
    std::string value(const char* name) {
        return zu::platform::Registry::fromEnvironment()
            .readString(zu::platform::RegistryHive::CurrentUser, kKey, name)
            .value_or("<missing>");
    }

    fs::path m_setup;
};

TEST_F(ZuInstallerTest, RealInstallIntoASandbox) {
    writePackage();
    g_overlayChannelId = "8";
    g_overlayCochannelId = "9";
    SetInstallerPathForTesting(Wide(m_setup / "MistharborTales_Setup_ua-Xy12Qr34Zw56.exe"));
    const fs::path folder = Sandbox() / "Games" / "MistharborTales";

    auto installer = makeInstaller();
    Outcome outcome;
    outcome.attach(*installer);
    installer->StartInstall(Wide(folder));
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.errors.empty()) << zu::util::WideToUtf8(outcome.errors[0]);
    EXPECT_EQ(outcome.finished, 1);

    // Extraction reports rise to 95 at most, then the two steps with their texts.
    const auto& p = outcome.progress;
    ASSERT_GE(p.size(), 2u);
    for (size_t i = 0; i + 2 < p.size(); ++i) {
        EXPECT_LE(p[i].first, 95);
        EXPECT_GE(p[i].first, 0);
        if (i > 0) {
            EXPECT_GE(p[i].first, p[i - 1].first);
        }
    }
    EXPECT_EQ(p[p.size() - 2], std::make_pair(95, std::wstring(kRegistering)));
    EXPECT_EQ(p.back(), std::make_pair(99, std::wstring(kRuntime)));

    EXPECT_EQ(fs::file_size(folder / "Client" / "MistharborTales.exe"), 6u << 20);
    EXPECT_EQ(value("DisplayIcon"), (folder / "Launcher" / "Launcher.exe").string());
    EXPECT_EQ(value("DisplayName"), "\xe9\x9b\xbe\xe6\xb8\xaf\xe4\xbc\xa0\xe8\xaf\xb4");
    EXPECT_EQ(value("DisplayVersion"), "1.2.1");
    EXPECT_EQ(value("Publisher"), "Copyright (C) Morvel Network");
    EXPECT_EQ(value("UninstallString"), "\"" + (folder / "Launcher" / "uninstall.exe").string() + "\"");

    const std::string name = "\xe9\x9b\xbe\xe6\xb8\xaf\xe4\xbc\xa0\xe8\xaf\xb4";
    for (const fs::path& link : {folder / (name + ".lnk"), Sandbox() / "Desktop" / (name + ".lnk"),
                                 Sandbox() / "Programs" / name / (name + ".lnk"),
                                 Sandbox() / "Programs" / name / "\xe5\x8d\xb8\xe8\xbd\xbd.lnk"})
        EXPECT_TRUE(zu::platform::readShortcut(link.string()).has_value()) << link;

    const std::string gunzip = "gzip -dc '" + (folder / "Launcher" / "chid_info.json").string() + "' > '" +
                               (Sandbox() / "chid.txt").string() + "'";
    ASSERT_EQ(std::system(gunzip.c_str()), 0);
    EXPECT_EQ(zu::testing::readFile(Sandbox() / "chid.txt"), R"({"channelId":"8","cochannelId":"9"})");
    EXPECT_EQ(zu::testing::readFile(folder / "Launcher" / "tid.dat"), "Xy12Qr34Zw56");
    EXPECT_EQ(
        zu::testing::readFile(folder / "Client" / "MistharborTales_Data" / "Plugins" / "x86_64" / "tid.dat"),
        "Xy12Qr34Zw56");

    // The installed copy is what the next installer finds.
    bool heard = false;
    installer->SetInstalledInfoListener(
        [&](bool found, const std::wstring& version, const std::wstring& dir) {
            heard = found && version == L"1.2.1" && dir == Wide(folder);
        });
    EXPECT_TRUE(installer->QueryInstalledInfo());
    EXPECT_TRUE(heard);
    EXPECT_EQ(installer->GetDefaultInstallPath(), Wide(folder));
    EXPECT_GT(installer->GetFreeSpace(Wide(folder)), 0u);
}

TEST_F(ZuInstallerTest, ErrorTable) {
    writePackage();
    const std::uint64_t gib = 1ull << 30;
    const std::wstring space =
        L"\u7a7a\u95f4\u4e0d\u8db3,\u8bf7\u9884\u7559\u81f3\u5c1120GB\u7684\u5b58\u50a8\u7a7a\u95f4\u3002";
    const std::wstring folderText =
        L"\u521b\u5efa\u6587\u4ef6\u5931\u8d25\uff0c\u8bf7\u68c0\u67e5\u5b89\u88c5\u76ee\u5f55\u540e\u91cd"
        L"\u8bd5\u3002";
    const std::wstring package =
        L"\u89e3\u538b\u5931\u8d25,\u8bf7\u68c0\u67e5\u5b89\u88c5\u5305\u662f\u5426\u635f\u574f\u3002";
    // A drive that would refuse for space: a folder refused for itself is refused before.
    const auto noSpace = [] { zu::util::SetAvailableDiskSpaceForTesting([](auto&) { return 0u; }); };
    // The default folder where the program files folder is a drive letter's.
    ::setenv("ProgramW6432", "C:\\Program Files", 1);
    const std::string driveDefault = zu::util::WideToUtf8(DefaultInstallPath());
    ::unsetenv("ProgramW6432");
    const struct {
        const char* what;
        std::function<void()> arrange;
        const char* folder;  // below the sandbox
        std::wstring message;
        bool registered;
        bool asGiven = false;  // the folder as it is, not below the sandbox
    } cases[] = {
        {"exactly the required space free",
         [&] { zu::util::SetAvailableDiskSpaceForTesting([=](auto&) { return 20 * gib; }); }, "Game", space,
         false},
        {"free space unknown", [&] { zu::util::SetAvailableDiskSpaceForTesting([](auto&) { return 0u; }); },
         "Game", space, false},
        {"folder cannot be made", [&] { zu::testing::writeFile(Sandbox() / "blocked", "a file"); },
         "blocked/Game", folderText, false},
        {"a file in the folder's place", [&] { zu::testing::writeFile(Sandbox() / "GameFile", "a file"); },
         "GameFile", folderText, false},
        // The archiver would have taken "Mist*" for "Mistdata".
        {"a wildcard in the folder's name", [&] { fs::create_directories(Sandbox() / "Mistdata"); }, "Mist*",
         folderText, false},
        {"a colon in the folder's name", [] {}, "Mist:x", folderText, false},
        {"a device name as a folder", [] {}, "AUX.dat/Game", folderText, false},
        {"a folder name ending in a dot", [] {}, "Game.", folderText, false},
        {"a port with a superscript digit as a folder", [] {}, "COM\xc2\xb9/Game", folderText, false},
        {"port 0 as a folder", [] {}, "LPT0", folderText, false},
        {"a share", noSpace, "\\\\srv\\share\\Game", folderText, false, true},
        {"a share written with slashes", noSpace, "//srv/share/Game", folderText, false, true},
        {"a share in its long-path form", noSpace, "\\\\?\\UNC\\srv\\share\\Game", folderText, false, true},
        {"a relative folder", noSpace, "Games/Game", folderText, false, true},
        // A drive letter is no root here: the folder would be below the host's working folder.
        {"a drive letter's folder", noSpace, "C:\\Games\\M", folderText, false, true},
        {"a drive letter's folder written with slashes", noSpace, "C:/Games/M", folderText, false, true},
        {"the default folder on a drive letter", noSpace, driveDefault.c_str(), folderText, false, true},
        {"a console input device as a folder", [] {}, "CONIN$", folderText, false},
        {"a console output device as a folder", [] {}, "conout$.log/Game", folderText, false},
        {"the clock device as a folder", [] {}, "Clock$", folderText, false},
        {"no 7z.exe", [&] { fs::remove(m_setup / "7z.exe"); }, "Game",
         L"\u89e3\u538b\u5de5\u5177\u672a\u627e\u5230,\u8bf7\u91cd\u65b0\u5b89\u88c5\u3002", false},
        {"7z.exe is no program",
         [&] { zu::testing::writeFile(m_setup / "7z.exe", std::string("\x01\x02 junk", 7)); }, "Game",
         L"\u542f\u52a8\u89e3\u538b\u5de5\u5177\u5931\u8d25,\u8bf7\u91cd\u8bd5\u3002", false},
        {"7z exit code 2", [&] { writeSevenZip("exit 2\n"); }, "Game", package, false},
        {"the archiver ends well having unpacked nothing", [&] { writeSevenZip("exit 0\n"); }, "Game",
         package, false},
        {"a package without the launcher", [&] { writePackage(false); }, "Game", package, false},
        {"a member named like the full-disk error",
         [&] { writeSevenZip("printf ' 50%% 1 - No space left on device\\n'\nexit 2\n"); }, "Game", package,
         false},
        // The archiver's words for a full disk under a Chinese locale.
        {"the disk fills, said in Chinese",
         [&] {
             writeSevenZip(
                 "printf '\\nSystem ERROR:\\nerrno=28 : "
                 "\xe8\xae\xbe\xe5\xa4\x87\xe4\xb8\x8a\xe6\xb2\xa1\xe6\x9c\x89\xe7\xa9\xba"
                 "\xe9\x97\xb4\\n' >&2\nexit 2\n");
         },
         "Game", space, false},
        {"a read-only install folder",
         [&] {
             InstallFolder::SetFaultForTesting(
                 [](const std::string& step, const std::string&) { return step == "mkdir" ? EROFS : 0; });
         },
         "Game", folderText, false},
        {"the disk fills during extraction",
         [&] {
             writeSevenZip(
                 "echo ' 40% 3 - Client/big'\necho 'ERROR: errno=28 : No space left on device'\nexit 2\n");
         },
         "Game", space, false},
        // Registered by then, but the launcher would not know its channel.
        {"the channel file cannot be written",
         [&] {
             fs::create_directories(Sandbox() / "Held" / "Launcher" / "chid_info.json" / "taken");
             g_overlayChannelId = "8";
         },
         "Held", folderText, true},
        // An empty folder there is nobody's file: the channel file takes its place.
        {"an empty folder at the channel file's name",
         [&] {
             fs::create_directories(Sandbox() / "Emptied" / "Launcher" / "chid_info.json");
             g_overlayChannelId = "8";
         },
         "Emptied", L"", true},
        {"one byte more than required",
         [&] { zu::util::SetAvailableDiskSpaceForTesting([=](auto&) { return 20 * gib + 1; }); }, "Game", L"",
         true},
    };
    const fs::path good = Sandbox() / "good.zip";
    fs::copy_file(m_setup / "data" / "data.zip", good);
    for (const auto& c : cases) {
        zu::platform::Registry::fromEnvironment().deleteKeyTree(zu::platform::RegistryHive::CurrentUser,
                                                                kKey);
        writeSevenZip("exec 7zz \"$@\"\n");
        fs::copy_file(good, m_setup / "data" / "data.zip", fs::copy_options::overwrite_existing);
        zu::util::SetAvailableDiskSpaceForTesting({});
        InstallFolder::SetFaultForTesting({});
        c.arrange();
        const std::wstring folder = c.asGiven ? Utf8ToWide(c.folder) : Wide(Sandbox() / c.folder);
        auto installer = makeInstaller();
        Outcome outcome;
        outcome.attach(*installer);
        installer->StartInstall(folder);
        ASSERT_TRUE(outcome.wait()) << c.what;
        if (c.message.empty()) {
            EXPECT_TRUE(outcome.errors.empty()) << c.what;
            EXPECT_EQ(outcome.finished, 1) << c.what;
        } else {
            ASSERT_EQ(outcome.errors.size(), 1u) << c.what;
            EXPECT_EQ(outcome.errors[0], c.message) << c.what;
            EXPECT_EQ(outcome.finished, 0) << c.what;
        }
        EXPECT_EQ(value("DisplayIcon") != "<missing>", c.registered) << c.what;
    }
    for (const char* refused :
         {"Mist*", "AUX.dat", "Game.", "COM\xc2\xb9", "LPT0", "CONIN$", "conout$.log", "Clock$"})
        EXPECT_FALSE(fs::exists(Sandbox() / refused)) << refused;
    EXPECT_TRUE(fs::is_empty(Sandbox() / "Mistdata"));
}

// A folder every account may write in: links planted in it before the run never lead a file out.
TEST_F(ZuInstallerTest, LinksPlantedInTheFolderNeverLeadOutside) {
    const fs::path outside = Sandbox() / "outside";
    zu::testing::writeFile(outside / "uninstall.exe", "someone else's");
    zu::testing::writeFile(outside / "Plugins" / "keep.txt", "keep");
    const auto before = snapshot(outside);
    const struct {
        const char* what;
        bool folderEntries;
        const char* link;  // below the install folder
        fs::path leadsTo;
    } cases[] = {
        {"the launcher folder", true, "Launcher", "../outside"},
        {"the game's data folder", true, "Client/MistharborTales_Data", outside},
        {"the launcher folder, package without folder entries", false, "Launcher", outside},
        {"the uninstaller, package without folder entries", false, "Launcher/uninstall.exe",
         outside / "uninstall.exe"},
    };
    int round = 0;
    for (const auto& c : cases) {
        writePackage(true, c.folderEntries);
        const fs::path folder = Sandbox() / ("Links" + std::to_string(round++));
        fs::create_directories((folder / c.link).parent_path());
        fs::create_symlink(c.leadsTo, folder / c.link);
        Outcome outcome;
        install(folder, outcome);
        EXPECT_TRUE(outcome.errors.empty()) << c.what;
        EXPECT_EQ(outcome.finished, 1) << c.what;
        EXPECT_EQ(snapshot(outside), before) << c.what;
        EXPECT_FALSE(fs::is_symlink(folder / c.link)) << c.what;
        EXPECT_EQ(zu::testing::readFile(folder / "Launcher" / "uninstall.exe"), "uninstaller") << c.what;
        EXPECT_TRUE(fs::is_regular_file(folder / "Client" / "MistharborTales_Data" / "Plugins" / "x86_64" /
                                        "plugin.so"))
            << c.what;
    }
}

// Links planted while the run goes: by the archiver's stand-in just before it unpacks, and by a
// thread that keeps swapping the folders the run writes in for links until the run ends.
TEST_F(ZuInstallerTest, LinksPlantedWhileTheRunGoesNeverLeadOutside) {
    writePackage();
    g_overlayChannelId = "8";
    SetInstallerPathForTesting(Wide(m_setup / "MistharborTales_Setup_ua-Xy12Qr34Zw56.exe"));
    const fs::path outside = Sandbox() / "outside";
    zu::testing::writeFile(outside / "uninstall.exe", "someone else's");
    const auto before = snapshot(outside);
    const fs::path folder = Sandbox() / "Game";
    {
        Outcome first;
        install(folder, first);
        ASSERT_EQ(first.finished, 1);
    }

    writeSevenZip("rm -rf '" + (folder / "Launcher").string() + "' '" + (folder / "Client").string() +
                  "'\nln -s '" + outside.string() + "' '" + (folder / "Launcher").string() + "'\nmkdir '" +
                  (folder / "Client").string() + "'\nln -s '" + outside.string() + "' '" +
                  (folder / "Client" / "MistharborTales_Data").string() + "'\nexec 7zz \"$@\"\n");
    {
        Outcome outcome;
        install(folder, outcome);
        EXPECT_EQ(outcome.finished, 1);
        EXPECT_EQ(snapshot(outside), before);
        EXPECT_EQ(zu::testing::readFile(folder / "Launcher" / "uninstall.exe"), "uninstaller");
    }

    writeSevenZip("exec 7zz \"$@\"\n");
    const std::vector<fs::path> swapped = {folder / "Launcher",
                                           folder / "Client" / "MistharborTales_Data" / "Plugins" / "x86_64"};
    for (int round = 0; round < 4; ++round) {
        std::atomic<bool> running{true};
        std::thread swapper([&] {
            for (int i = 0; running; ++i) {
                for (const fs::path& path : swapped) {
                    std::error_code ec;
                    if (fs::is_symlink(path, ec)) {
                        fs::remove(path, ec);
                    } else {
                        fs::rename(path, path.string() + ".moved" + std::to_string(i), ec);
                        fs::create_directory_symlink(outside, path, ec);
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        Outcome outcome;
        install(folder, outcome);
        running = false;
        swapper.join();
        EXPECT_EQ(outcome.finished + outcome.errors.size(), 1u);
        EXPECT_EQ(snapshot(outside), before) << "round " << round;
    }
}

// The folder itself moved away while the archiver runs, a link to another folder in its place:
// nothing is written through the path any more, and the run fails.
TEST_F(ZuInstallerTest, AFolderMovedAwayMidRunIsNotFollowed) {
    writePackage();
    g_overlayChannelId = "8";
    SetInstallerPathForTesting(Wide(m_setup / "MistharborTales_Setup_ua-Xy12Qr34Zw56.exe"));
    const fs::path outside = Sandbox() / "outside";
    zu::testing::writeFile(outside / "Launcher" / "keep.txt", "keep");
    const auto before = snapshot(outside);
    const fs::path folder = Sandbox() / "Game";
    writeSevenZip("mv '" + folder.string() + "' '" + folder.string() + ".moved'\nln -s '" + outside.string() +
                  "' '" + folder.string() + "'\nexec 7zz \"$@\"\n");
    Outcome outcome;
    install(folder, outcome);
    EXPECT_EQ(outcome.finished, 0);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0], kFolderErrorText);
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_EQ(value("DisplayIcon"), "<missing>");
}

// A run ended at any step of the move (as if killed: nothing undone, nothing cleaned up) is run
// again to its end, and the folder then holds what a run that was never stopped leaves.
TEST_F(ZuInstallerTest, ARunStoppedWhileMovingIntoPlaceIsRunAgainToItsEnd) {
    writePackage();
    const fs::path folder = Sandbox() / "Game";
    {
        Outcome first;
        install(folder, first);
        ASSERT_EQ(first.finished, 1);
    }
    const auto complete = snapshot(folder);
    for (const int stop : {1, 20, 45}) {
        std::atomic<int> renames{0};
        InstallFolder::SetFaultForTesting([&](const std::string& step, const std::string&) {
            if (step != "mkdir" && ++renames == stop)
                throw std::runtime_error("stopped");
            return 0;
        });
        {
            auto installer = makeInstaller();
            installer->StartInstall(Wide(folder));
            ZuInstaller::WaitForRunsToEnd();
        }
        InstallFolder::SetFaultForTesting({});
        ASSERT_EQ(renames.load(), stop) << "the package has fewer entries";
        EXPECT_NE(snapshot(folder), complete) << stop;  // a staging folder is left
        Outcome again;
        install(folder, again);
        EXPECT_EQ(again.finished, 1) << stop;
        EXPECT_EQ(snapshot(folder), complete) << stop;
    }
}

// A run that fails leaves the installation that was there as it was, byte for byte.
TEST_F(ZuInstallerTest, AFailedRunLeavesTheInstallationAsItWas) {
    writePackage();
    const fs::path good = Sandbox() / "good.zip";
    fs::copy_file(m_setup / "data" / "data.zip", good);
    const fs::path folder = Sandbox() / "Game";
    {
        Outcome first;
        install(folder, first);
        ASSERT_EQ(first.finished, 1);
    }
    zu::testing::writeFile(folder / "Client" / "saved.txt", "the player's own");
    const auto installed = snapshot(folder);
    const std::string icon = value("DisplayIcon");
    const std::wstring folderText = kFolderErrorText;
    const std::wstring package =
        L"\u89e3\u538b\u5931\u8d25,\u8bf7\u68c0\u67e5\u5b89\u88c5\u5305\u662f\u5426\u635f\u574f\u3002";
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::wstring message;
    } cases[] = {
        {"a truncated package",
         [&] { fs::resize_file(m_setup / "data" / "data.zip", fs::file_size(good) / 2); }, package},
        {"a package without the launcher", [&] { writePackage(false); }, package},
        {"an archiver that unpacks nothing", [&] { writeSevenZip("exit 0\n"); }, package},
        // Part of the package is already in place when the launcher's folder refuses a file.
        {"a read-only launcher folder",
         [&] {
             InstallFolder::SetFaultForTesting([](const std::string& step, const std::string& name) {
                 return step == "rename" && name == "uninstall.exe" ? EROFS : 0;
             });
         },
         folderText},
        {"a read-only install folder",
         [&] {
             InstallFolder::SetFaultForTesting(
                 [](const std::string& step, const std::string&) { return step == "mkdir" ? EROFS : 0; });
         },
         folderText},
    };
    for (const auto& c : cases) {
        fs::copy_file(good, m_setup / "data" / "data.zip", fs::copy_options::overwrite_existing);
        writeSevenZip("exec 7zz \"$@\"\n");
        InstallFolder::SetFaultForTesting({});
        c.arrange();
        Outcome outcome;
        install(folder, outcome);
        EXPECT_EQ(outcome.finished, 0) << c.what;
        ASSERT_EQ(outcome.errors.size(), 1u) << c.what;
        EXPECT_EQ(outcome.errors[0], c.message) << c.what;
        EXPECT_TRUE(snapshot(folder) == installed) << c.what;
        EXPECT_EQ(value("DisplayIcon"), icon) << c.what;
    }
}

// An update to a version whose every file has other bytes, failed at a move or an exchange early,
// halfway or late: every file is again the installed version's (exchanged ones swapped back,
// merged folders as they were), the new version's own files are gone and the old one's are there.
TEST_F(ZuInstallerTest, AnUpdateFailedWhileMovingLeavesTheInstalledVersion) {
    const fs::path versionA = Sandbox() / "a.zip";
    const fs::path versionB = Sandbox() / "b.zip";
    writeVersion("A", ZU_ELF_FIXTURE_LIB, versionA);
    writeVersion("B", ZU_ELF_FIXTURE_APP, versionB);

    // How many moves and exchanges the update makes, counted on one that goes through.
    std::map<std::string, int> changes;
    {
        const fs::path folder = Sandbox() / "Counted";
        Outcome first;
        installFrom(versionA, folder, first);
        ASSERT_EQ(first.finished, 1);
        InstallFolder::SetFaultForTesting([&](const std::string& step, const std::string&) {
            ++changes[step];
            return 0;
        });
        Outcome update;
        installFrom(versionB, folder, update);
        InstallFolder::SetFaultForTesting({});
        ASSERT_EQ(update.finished, 1);
        ASSERT_EQ(zu::testing::readFile(folder / "Client" / "kind" / "inner.txt"), "a file or a folder B");
    }
    ASSERT_GE(changes["exchange"], 3);

    const struct {
        const char* what;
        const char* step;
        int failing;  // which of those steps fails, from 1
    } cases[] = {
        {"the first move", "rename", 1},
        {"the first exchange", "exchange", 1},
        {"an exchange halfway", "exchange", (changes["exchange"] + 1) / 2},
        {"the last exchange", "exchange", changes["exchange"]},
        {"the last move", "rename", changes["rename"]},
    };
    int round = 0;
    for (const auto& c : cases) {
        const fs::path folder = Sandbox() / ("Game" + std::to_string(round++));
        {
            Outcome first;
            installFrom(versionA, folder, first);
            ASSERT_EQ(first.finished, 1) << c.what;
        }
        const auto installed = snapshot(folder);
        const std::string icon = value("DisplayIcon");
        std::atomic<int> seen{0};
        InstallFolder::SetFaultForTesting([&](const std::string& step, const std::string&) {
            return step == c.step && ++seen == c.failing ? EIO : 0;
        });
        Outcome update;
        installFrom(versionB, folder, update);
        InstallFolder::SetFaultForTesting({});
        EXPECT_GE(seen.load(), c.failing) << c.what;
        EXPECT_EQ(update.finished, 0) << c.what;
        ASSERT_EQ(update.errors.size(), 1u) << c.what;
        EXPECT_EQ(update.errors[0], kFolderErrorText) << c.what;
        EXPECT_THAT(changed(installed, snapshot(folder)), ::testing::IsEmpty()) << c.what;
        EXPECT_EQ(value("DisplayIcon"), icon) << c.what;
    }
}

// Runs one installation with `worker` on this thread and returns how it ended: "finished" or the
// error's text. Blocking I/O.
std::string runOn(ZuInstallWorker& worker, const fs::path& folder) {
    std::string outcome = "no report";
    worker.SetFinishCallback([&] { outcome = "finished"; });
    worker.SetErrorCallback([&](const std::wstring& message) { outcome = zu::util::WideToUtf8(message); });
    worker.RunInstall(Wide(folder));
    return outcome;
}

// Runs `work` in a child process under the account `uid` (its own group, no others) and returns
// what `work` returned there, or that the child failed. Blocking.
std::string runAsAccount(uid_t uid, const std::function<std::string()>& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(125);
        const std::string said = work();
        const bool written =
            ::write(pipeFds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 126);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed: " + std::to_string(status);
    return said;
}

// A folder of the installation that the installer's account may not open or list: the update
// fails with the folder text and changes nothing. The installer runs as a second account, on a
// file system of the test's own at a path every account can reach.
TEST_F(ZuInstallerTest, AFolderTheInstallerMayNotListFailsTheUpdateAndChangesNothing) {
    // A folder every account can reach, hidden by a tmpfs in a mount namespace of the test's own.
    const fs::path shared = "/mnt";
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run the installer under a second account";
    if (!fs::is_directory(shared))
        GTEST_SKIP() << "no " << shared << " to mount a file system of the test's own on";
    constexpr uid_t kPlayer = 65534;
    const fs::path versionA = Sandbox() / "a.zip";
    const fs::path versionB = Sandbox() / "b.zip";
    writeVersion("A", ZU_ELF_FIXTURE_LIB, versionA);
    writeVersion("B", ZU_ELF_FIXTURE_APP, versionB);
    zu::util::SetAvailableDiskSpaceForTesting([](auto&) { return std::uint64_t{1} << 40; });
    const struct {
        const char* what;
        uid_t owner;
        fs::perms mode;
    } cases[] = {
        {"another account's private folder", 0, fs::perms::owner_all},
        {"a folder of its own it may not read", kPlayer, fs::perms::owner_write | fs::perms::owner_exec},
    };
    struct Seen {
        std::string first;
        std::map<std::string, std::string> installed;
        std::string update;
        std::map<std::string, std::string> after;
    };
    std::vector<Seen> seen(std::size(cases));
    const std::string failure = zu::testing::withMount(
        zu::testing::MountKind::Tmpfs, {}, shared,
        [&] {
            const fs::path setup = shared / "setup";
            fs::create_directories(setup / "data");
            fs::copy_file(m_setup / "7z.exe", setup / "7z.exe");
            fs::permissions(setup / "7z.exe",
                            fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            for (size_t i = 0; i < std::size(cases); ++i) {
                const fs::path folder = shared / ("Game" + std::to_string(i));
                fs::copy_file(versionA, setup / "data" / "data.zip", fs::copy_options::overwrite_existing);
                ZuInstallWorker worker;
                worker.SetPluginFolder(Wide(setup));
                seen[i].first = runOn(worker, folder);
                // The installation is the player's, but for the one folder.
                ::lchown(folder.c_str(), kPlayer, kPlayer);
                for (const auto& entry : fs::recursive_directory_iterator(folder))
                    ::lchown(entry.path().c_str(), kPlayer, kPlayer);
                const fs::path locked = folder / "Client" / "data";
                ::chown(locked.c_str(), cases[i].owner, cases[i].owner);
                fs::permissions(locked, cases[i].mode);
                seen[i].installed = snapshot(folder);
                fs::copy_file(versionB, setup / "data" / "data.zip", fs::copy_options::overwrite_existing);
                seen[i].update = runAsAccount(kPlayer, [&] { return runOn(worker, folder); });
                seen[i].after = snapshot(folder);
            }
        },
        "64m");
    if (!failure.empty())
        GTEST_SKIP() << "mounting is not permitted here: " << failure;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(seen[i].first, "finished") << cases[i].what;
        EXPECT_EQ(seen[i].update, zu::util::WideToUtf8(kFolderErrorText)) << cases[i].what;
        EXPECT_THAT(changed(seen[i].installed, seen[i].after), ::testing::IsEmpty()) << cases[i].what;
    }
}

// The folders of an installation that hold the package's files, which a test closes (makes
// immutable: nothing in them may be renamed or removed) to make moves and undos fail; open again
// at the end.
class ClosableFolders {
public:
    explicit ClosableFolders(const fs::path& folder)
        : m_folders{folder / "Launcher", folder / "Client", folder / "Client" / "data",
                    folder / "Client" / "MistharborTales_Data" / "Plugins" / "x86_64"} {}
    ~ClosableFolders() { open(); }
    // false when the file system keeps no immutable flag.
    bool close() {
        bool closed = true;
        for (const fs::path& path : m_folders)
            closed = zu::testing::setImmutable(path, true) && closed;
        return closed;
    }
    void open() {
        for (const fs::path& path : m_folders)
            zu::testing::setImmutable(path, false);
    }

private:
    std::vector<fs::path> m_folders;
};

// An update whose move fails, and whose undo then finds the folders it must put entries back in
// closed: the log tells the move that failed and its reason apart from each entry that could not
// be put back and its own reason.
TEST_F(ZuInstallerTest, AnUndoThatFailsLogsEachEntryNotPutBack) {
    const fs::path versionA = Sandbox() / "a.zip";
    const fs::path versionB = Sandbox() / "b.zip";
    writeVersion("A", ZU_ELF_FIXTURE_LIB, versionA);
    writeVersion("B", ZU_ELF_FIXTURE_APP, versionB);
    fs::copy_file(versionA, m_setup / "data" / "data.zip", fs::copy_options::overwrite_existing);
    const fs::path folder = Sandbox() / "Game";
    {
        Outcome first;
        install(folder, first);
        ASSERT_EQ(first.finished, 1);
    }
    ClosableFolders closable(folder);
    if (!closable.close())
        GTEST_SKIP() << "the file system keeps no immutable flag";
    closable.open();

    // The sixth exchange fails, and the folders close before the undo.
    fs::copy_file(versionB, m_setup / "data" / "data.zip", fs::copy_options::overwrite_existing);
    std::string failing;
    int exchanges = 0;
    InstallFolder::SetFaultForTesting([&](const std::string& step, const std::string& name) {
        if (step != "exchange" || ++exchanges != 6)
            return 0;
        failing = name;
        closable.close();
        return EIO;
    });
    const auto installed = snapshot(folder);
    Outcome update;
    install(folder, update);
    InstallFolder::SetFaultForTesting({});
    closable.open();
    ASSERT_EQ(update.errors.size(), 1u);
    EXPECT_EQ(update.errors[0], kFolderErrorText);

    // Nothing of the installed version is lost: what is not back in its place waits, with its
    // bytes, in the staging folder of the run.
    std::vector<fs::path> staging;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".zu-install-", 0) == 0)
            staging.push_back(entry.path());
    ASSERT_EQ(staging.size(), 1u);
    const auto after = snapshot(folder);
    const auto kept = snapshot(staging[0]);
    int notBack = 0;
    for (const auto& [name, what] : installed) {
        if (what == "folder" || (after.count(name) && after.at(name) == what))
            continue;
        ++notBack;
        EXPECT_EQ(kept.count(name) ? kept.at(name) : "none", what) << name;
    }
    EXPECT_GE(notBack, 5);

    const std::string log = LogText();
    const std::string moveFailed = "/" + failing + " into place: " + std::strerror(EIO) + " (errno=5)";
    EXPECT_NE(log.find(moveFailed), std::string::npos) << log;
    const std::regex notPutBack("cannot put the installation back at (Launcher|Client)/[^:]+: " +
                                std::string(std::strerror(EPERM)) + " \\(errno=1\\)");
    EXPECT_GE(std::distance(std::sregex_iterator(log.begin(), log.end(), notPutBack), std::sregex_iterator()),
              5)
        << log;
    EXPECT_NE(log.find("the installation was not put back whole"), std::string::npos) << log;
}

// An update whose moves fail from the middle on (folders made immutable at its sixth exchange),
// and whose undo then finds those folders closed too, keeps the installed version's entries it
// could not put back, and only those, in a folder of its own. A run that fails after it (a
// damaged package, then moves failing again) gives back each of them whose place is free and
// changes nothing else; the first run that installs the whole package drops the rest, which it
// replaced. No file of the installed version is lost on the way.
TEST_F(ZuInstallerTest, WhatAFailedUndoKeepsWaitsUntilTheWholePackageIsIn) {
    const fs::path folder = Sandbox() / "Game";
    const std::map<std::string, std::string> updated = installBothVersions(folder);
    const fs::path versionB = Sandbox() / "b.zip";
    const auto installed = snapshot(folder);
    ClosableFolders closable(folder);
    if (!closable.close())
        GTEST_SKIP() << "the file system keeps no immutable flag";
    closable.open();

    // Every file of the installed version is in its place or kept, with its bytes; a kept
    // folder holds nothing else.
    const auto nothingLost = [&](const Placed& state, const char* when) {
        EXPECT_THAT(lost(installed, state), ::testing::IsEmpty()) << when;
        for (const auto& [kept, entries] : state.kept)
            for (const auto& [name, what] : entries)
                EXPECT_EQ(installed.count(name) ? installed.at(name) : "none", what) << when << ": " << name;
    };

    // The update: the sixth exchange and every undo in those folders meet them closed.
    fs::copy_file(versionB, m_setup / "data" / "data.zip", fs::copy_options::overwrite_existing);
    int exchanges = 0;
    InstallFolder::SetFaultForTesting([&](const std::string& step, const std::string&) {
        if (step == "exchange" && ++exchanges == 6)
            closable.close();
        return 0;
    });
    Outcome update;
    install(folder, update);
    InstallFolder::SetFaultForTesting({});
    closable.open();
    ASSERT_EQ(update.errors.size(), 1u);
    EXPECT_EQ(update.errors[0], kFolderErrorText);
    const Placed failed = look(folder);
    nothingLost(failed, "after the update");
    ASSERT_EQ(failed.kept.size(), 1u);
    const auto& keptEntries = failed.kept.begin()->second;
    // One kept file's place is freed (the player removed the new version's file standing there).
    std::string freed;
    for (const auto& [name, what] : keptEntries)
        if (what != "folder" && failed.placed.count(name) && failed.placed.at(name) != "folder" &&
            freed.empty())
            freed = name;
    ASSERT_FALSE(freed.empty());
    ASSERT_NE(failed.placed.at(freed), installed.at(freed));
    fs::remove(folder / freed);

    // Failing runs: each gives back the freed file and changes nothing else.
    const fs::path damaged = Sandbox() / "damaged.zip";
    const struct {
        const char* what;
        fs::path package;
        std::function<void()> arrange;
        std::wstring message;
    } failing[] = {
        {"a damaged package", damaged, [] {},
         L"\u89e3\u538b\u5931\u8d25,\u8bf7\u68c0\u67e5\u5b89\u88c5\u5305\u662f\u5426\u635f\u574f\u3002"},
        {"moves failing again", versionB,
         [&] { zu::testing::setImmutable(folder / "Client" / "data", true); }, kFolderErrorText},
    };
    Placed expected = failed;
    expected.placed[freed] = installed.at(freed);
    expected.kept.begin()->second.erase(freed);
    for (const auto& run : failing) {
        run.arrange();
        Outcome outcome;
        installFrom(run.package, folder, outcome);
        closable.open();
        ASSERT_EQ(outcome.errors.size(), 1u) << run.what;
        EXPECT_EQ(outcome.errors[0], run.message) << run.what;
        const Placed after = look(folder);
        nothingLost(after, run.what);
        EXPECT_THAT(changed(expected.placed, after.placed), ::testing::IsEmpty()) << run.what;
        EXPECT_EQ(after.kept, expected.kept) << run.what;
    }

    updateToItsEnd(folder, updated);
}

// An update ended while its entries move into place (at its sixth exchange) leaves the entries it
// took out of their places in its staging folder: a run that fails after it (a damaged package)
// keeps them, and the run that installs the whole package drops them.
TEST_F(ZuInstallerTest, WhatAnUpdateEndedWhileMovingTookOutWaitsUntilTheWholePackageIsIn) {
    const fs::path folder = Sandbox() / "Game";
    const std::map<std::string, std::string> updated = installBothVersions(folder);
    const fs::path versionB = Sandbox() / "b.zip";
    const auto installed = snapshot(folder);

    int exchanges = 0;
    InstallFolder::SetFaultForTesting([&](const std::string& step, const std::string&) {
        if (step == "exchange" && ++exchanges == 6)
            throw std::runtime_error("ended");
        return 0;
    });
    {
        fs::copy_file(versionB, m_setup / "data" / "data.zip", fs::copy_options::overwrite_existing);
        auto installer = makeInstaller();
        installer->StartInstall(Wide(folder));
        ZuInstaller::WaitForRunsToEnd();
    }
    InstallFolder::SetFaultForTesting({});
    const Placed ended = look(folder);
    ASSERT_EQ(exchanges, 6);
    EXPECT_THAT(lost(installed, ended), ::testing::IsEmpty());
    EXPECT_EQ(ended.kept.size(), 1u);

    const fs::path damaged = Sandbox() / "damaged.zip";
    Outcome failing;
    installFrom(damaged, folder, failing);
    EXPECT_EQ(failing.errors.size(), 1u);
    EXPECT_THAT(lost(installed, look(folder)), ::testing::IsEmpty());

    updateToItsEnd(folder, updated);
}

// A run killed at any point leaves a staging folder that the next run clears before it goes
// to its end.
TEST_F(ZuInstallerTest, AStagingFolderLeftBehindIsClearedByTheNextRun) {
    writePackage();
    const fs::path folder = Sandbox() / "Game";
    zu::testing::writeFile(folder / ".zu-install-0badf00d" / "Launcher" / "Launcher.exe", "half");
    fs::create_directories(folder / ".zu-install-0badf00d" / "Client" / "deep");
    Outcome outcome;
    install(folder, outcome);
    EXPECT_EQ(outcome.finished, 1);
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind(".zu-install-", 0), 0u) << entry.path();
}

// An uninstall whose clean-up never ran leaves a marker that lets its uninstaller take the folder
// without an entry; once installed again, the folder is the entry's alone.
TEST_F(ZuInstallerTest, AReinstallDropsTheMarkOfAnUnfinishedRemoval) {
    writePackage();
    const fs::path folder = Sandbox() / "Game";
    zu::testing::writeFile(folder / "Launcher" / ".uninstall_pending", folder.string());
    Outcome outcome;
    install(folder, outcome);
    EXPECT_EQ(outcome.finished, 1);
    EXPECT_FALSE(fs::exists(folder / "Launcher" / ".uninstall_pending"));
    EXPECT_TRUE(fs::exists(folder / "Launcher" / "Launcher.exe"));
}

// The store refuses a write of the registration: the run ends with an error that tells why (the
// space text when the store's disk is full), never "finished", and a mark an unfinished removal
// left stays while no entry names the folder. A second run once the store takes the writes
// finishes.
TEST_F(ZuInstallerTest, ARegistrationTheStoreRefusesIsAnErrorAndARerunFinishes) {
    writePackage();
    const std::wstring space =
        L"\u7a7a\u95f4\u4e0d\u8db3,\u8bf7\u9884\u7559\u81f3\u5c1120GB\u7684\u5b58\u50a8\u7a7a\u95f4\u3002";
    const fs::path store = zu::platform::Registry::fromEnvironment().root();
    const fs::path filler = store / "filler";
    const struct {
        const char* what;
        fs::path planted;  // a FIFO, or the filler of the store's small disk
        std::wstring message;
        bool registered;  // the uninstall entry went in before the refused write
    } cases[] = {
        {"a FIFO at the lock of the user's hive", store / "HKEY_CURRENT_USER.lock", kFolderErrorText, false},
        // The users' access to the folder, without which the launcher cannot update the game.
        {"a FIFO at the lock of the machine's hive", store / "HKEY_LOCAL_MACHINE.lock", kFolderErrorText,
         true},
        {"the store's disk is full", filler, space, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = Sandbox() / ("Game" + std::to_string(i++));
        const fs::path mark = folder / "Launcher" / ".uninstall_pending";
        zu::testing::writeFile(mark, folder.string());
        const auto runs = [&] {
            fs::create_directories(store);
            fs::remove(c.planted);  // a lock file an earlier run made
            if (c.planted == filler)
                zu::testing::writeFile(filler, std::string(64 << 10, 'f'));
            else
                ASSERT_EQ(::mkfifo(c.planted.c_str(), 0644), 0);
            Outcome refused;
            install(folder, refused);
            EXPECT_EQ(refused.finished, 0);
            ASSERT_EQ(refused.errors.size(), 1u);
            EXPECT_EQ(refused.errors[0], c.message);
            EXPECT_EQ(value("UninstallString") != "<missing>", c.registered);
            EXPECT_EQ(fs::exists(mark), !c.registered);
            EXPECT_TRUE(fs::exists(folder / "Launcher" / "Launcher.exe"));

            fs::remove(c.planted);
            Outcome again;
            install(folder, again);
            EXPECT_TRUE(again.errors.empty());
            EXPECT_EQ(again.finished, 1);
            EXPECT_EQ(value("UninstallString"),
                      "\"" + (folder / "Launcher" / "uninstall.exe").string() + "\"");
            EXPECT_FALSE(fs::exists(mark));
            EXPECT_FALSE(zu::platform::accessGrants(folder.string()).empty());
        };
        if (c.planted != filler) {
            runs();
            continue;
        }
        const std::string failure =
            zu::testing::withMount(zu::testing::MountKind::Tmpfs, {}, store, runs, "64k");
        if (!failure.empty())
            GTEST_SKIP() << "mounting is not permitted here: " << failure;
    }
    EXPECT_TRUE(Logged("cannot write the uninstall entry"));
}

// The folder must be one the uninstall entry gives back whole, as the next installer and the
// uninstaller read it: UTF-16 units with the command around it in ReadRegString's buffer.
TEST_F(ZuInstallerTest, AFolderTheUninstallEntryCannotHoldIsRefused) {
    writePackage();
    // Names of Chinese characters: one UTF-16 unit each, three bytes here.
    const auto folderOf = [](size_t units) {
        fs::path path = Sandbox() / "long";
        size_t length = zu::platform::wideToUtf16(Wide(path)).size();
        while (length < units) {
            size_t name = std::min<size_t>(60, units - length - 1);
            if (units - length - 1 - name == 1)
                --name;  // leaves room for one more name
            std::string part;
            for (size_t i = 0; i < name; ++i)
                part += "\xe9\x9b\xbe";
            path /= part;
            length += 1 + name;
        }
        return path;
    };
    // "\"" + folder + "/Launcher/uninstall.exe\"" and its NUL fill 1024 units at most.
    const size_t longest = zu::util::kRegStringBufferBytes / 2 - 1 - 2 - 23;
    const fs::path refused = folderOf(longest + 1);
    ASSERT_EQ(zu::platform::wideToUtf16(Wide(refused)).size(), longest + 1);
    {
        Outcome outcome;
        install(refused, outcome);
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors[0], kFolderErrorText);
        EXPECT_FALSE(fs::exists(refused));
        EXPECT_EQ(value("DisplayIcon"), "<missing>");
    }
    const fs::path fits = folderOf(longest);
    ASSERT_EQ(zu::platform::wideToUtf16(Wide(fits)).size(), longest);
    Outcome outcome;
    install(fits, outcome);
    EXPECT_EQ(outcome.finished, 1);
    const InstalledInfo installed = ReadInstalledInfo();
    EXPECT_TRUE(installed.found);
    EXPECT_EQ(installed.installDir, Wide(fits));
}

TEST_F(ZuInstallerTest, NegativeSpaceRequirementCountsAsNone) {
    writePackage();
    zu::installer::SetResourceOverrideForTesting(
        "JSON", 101,
        std::string(R"({"appName": "G", "appNameEn": "G", "clientName": "G", "spaceRequire": -5})"));
    zu::AppConfig::instance().resetForTesting();
    ASSERT_TRUE(zu::AppConfig::instance().loadConfig());
    zu::util::SetAvailableDiskSpaceForTesting([](auto&) { return 1u; });  // one byte is more than nothing
    auto installer = makeInstaller();
    Outcome outcome;
    outcome.attach(*installer);
    installer->StartInstall(Wide(Sandbox() / "Game"));
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.finished, 1);
    zu::installer::ClearResourceOverridesForTesting();
    zu::AppConfig::instance().resetForTesting();
}

TEST_F(ZuInstallerTest, ClosingTheWizardDuringAnInstallIsSafe) {
    writePackage();
    // An archiver that waits for the test's word before it starts.
    const fs::path go = Sandbox() / "go";
    writeSevenZip("while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done\nexec 7zz \"$@\"\n");
    std::atomic<int> calls{0};
    std::weak_ptr<ZuInstallWorker> worker;
    {
        auto installer = makeInstaller();
        worker = installer->worker();
        installer->SetProgressCallback([&](int, const std::wstring&) { ++calls; });
        installer->SetFinishCallback([&] { ++calls; });
        installer->StartInstall(Wide(Sandbox() / "Game"));
    }  // the wizard closes; the run goes on with its own worker
    EXPECT_FALSE(worker.expired());
    zu::testing::writeFile(go, "");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!worker.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(worker.expired()) << "the run did not end";
    EXPECT_NE(value("UninstallString"), "<missing>");
    EXPECT_EQ(calls.load(), 0);  // nothing reached the closed wizard
}

// Processes under the names the check looks for: copies of a program that waits.
pid_t startCopyNamed(const fs::path& path) {
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool runningWithin(bool expected) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ZuInstaller::IsGameRunning() != expected) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The machine's processes, less those of other tests running at the same time: only programs
// started from this test's sandbox are listed.
class SandboxProcesses : public zu::platform::ProcessSystem {
public:
    SandboxProcesses() { zu::platform::setProcessSystem(this); }
    ~SandboxProcesses() override { zu::platform::setProcessSystem(nullptr); }
    std::optional<std::vector<zu::platform::ProcessEntry>> snapshot() override {
        auto all = zu::platform::posixProcessSystem().snapshot();
        if (!all)
            return all;
        std::vector<zu::platform::ProcessEntry> mine;
        for (auto& entry : *all)
            if (entry.imagePath.rfind(Sandbox().string(), 0) == 0)
                mine.push_back(entry);
        return mine;
    }
    std::string imagePath(int pid) override { return zu::platform::posixProcessSystem().imagePath(pid); }
    std::intptr_t shellExecute(const zu::platform::ShellRequest& r) override {
        return zu::platform::posixProcessSystem().shellExecute(r);
    }
};

TEST_F(ZuInstallerTest, GameRunningByNameOrByLauncherProductName) {
    SandboxProcesses processes;
    EXPECT_FALSE(ZuInstaller::IsGameRunning());
    pid_t game = startCopyNamed(Sandbox() / "MISTHARBORTALES.EXE");
    EXPECT_TRUE(runningWithin(true));
    stop(game);
    EXPECT_TRUE(runningWithin(false));

    pid_t launcher = startCopyNamed(Sandbox() / "launcher.exe");
    std::this_thread::sleep_for(100ms);          // let the copy reach its own image before asking
    EXPECT_FALSE(ZuInstaller::IsGameRunning());  // its product name is not the game's
    // A launcher of this game: its product name is the game's name.
    zu::platform::VersionResourceBuilder builder;
    builder.addTranslation(0x0804, 1200);
    builder.addString("080404b0", "ProductName", "\xe9\x9b\xbe\xe6\xb8\xaf\xe4\xbc\xa0\xe8\xaf\xb4");
    const auto resource = zu::platform::VersionResource::parse(builder.build().value());
    zu::platform::setFileVersionReaderForTesting([resource](const std::string&) {
        zu::platform::FileVersionRead read;
        read.resource = resource;
        return read;
    });
    EXPECT_TRUE(ZuInstaller::IsGameRunning());
    zu::platform::setFileVersionReaderForTesting({});
    stop(launcher);
}

TEST_F(ZuInstallerTest, StartingAMissingLauncherIsLogged) {
    ZuInstaller::ExitAndRunApp(Wide(Sandbox() / "Nothing"));
    EXPECT_NE(LogText().find("Failed to launch application: " + (Sandbox() / "Nothing").string() +
                             "/Launcher/Launcher.exe, error code: 2"),
              std::string::npos);
}

}  // namespace
}  // namespace zu::installer
