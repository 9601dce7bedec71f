#include "installer/install/zu_installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "installer/core/app_config.h"
#include "installer/core/log.h"
#include "installer/core/overlay_values.h"
#include "installer/core/resources.h"
#include "installer/core/util.h"
#include "installer/install/channel_handover.h"
#include "installer/testing/test_support.h"
#include "platform/file_version.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/version_resource_builder.h"
#include "zu/testing/files.h"

namespace zu::installer {
namespace {

namespace fs = std::filesystem;
using zu::installer::testing::LogText;
using zu::installer::testing::Sandbox;
using zu::installer::testing::Wide;
using zu::util::Utf8ToWide;
using namespace std::chrono_literals;

const wchar_t kRegistering[] = L"\u6b63\u5728\u5411\u7cfb\u7edf\u6ce8\u518c...";
const wchar_t kRuntime[] = L"\u6b63\u5728\u5b89\u88c5\u8fd0\u884c\u73af\u5883...";
const char kKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MistharborTales";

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
        SetInstallerPathForTesting(L"");
        g_overlayChannelId.clear();
        g_overlayCochannelId.clear();
    }
    void writeSevenZip(const std::string& body) {
        zu::testing::writeFile(m_setup / "7z.exe", "#!/bin/sh\n" + body);
        fs::permissions(m_setup / "7z.exe", fs::perms::owner_all);
    }
    // The package: Launcher/ with the launcher and the uninstaller, Client/ with the game.
    void writePackage() {
        const fs::path source = Sandbox() / "package";
        fs::create_directories(source / "Launcher");
        fs::copy_file(ZU_ELF_FIXTURE_LIB, source / "Launcher" / "Launcher.exe",
                      fs::copy_options::overwrite_existing);
        zu::testing::writeFile(source / "Launcher" / "uninstall.exe", "uninstaller");
        zu::testing::writeFile(source / "Client" / "MistharborTales.exe", std::string(6 << 20, 'g'));
        zu::testing::writeFile(
            source / "Client" / "MistharborTales_Data" / "Plugins" / "x86_64" / "plugin.so", "p");
        for (int i = 0; i < 40; ++i)
            zu::testing::writeFile(source / "Client" / "data" / ("f" + std::to_string(i)),
                                   std::string(1000 + i, 'd'));
        const std::string command = "cd '" + source.string() + "' && 7zz a -tzip -mx=0 -bso0 -bsp0 '" +
                                    (m_setup / "data" / "data.zip").string() + "' .";
        ASSERT_EQ(std::system(command.c_str()), 0);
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
    const struct {
        const char* what;
        std::function<void()> arrange;
        const char* folder;  // below the sandbox
        std::wstring message;
        bool registered;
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
        {"no 7z.exe", [&] { fs::remove(m_setup / "7z.exe"); }, "Game",
         L"\u89e3\u538b\u5de5\u5177\u672a\u627e\u5230,\u8bf7\u91cd\u65b0\u5b89\u88c5\u3002", false},
        {"7z.exe is no program",
         [&] { zu::testing::writeFile(m_setup / "7z.exe", std::string("\x01\x02 junk", 7)); }, "Game",
         L"\u542f\u52a8\u89e3\u538b\u5de5\u5177\u5931\u8d25,\u8bf7\u91cd\u8bd5\u3002", false},
        {"7z exit code 2", [&] { writeSevenZip("exit 2\n"); }, "Game", package, false},
        {"the disk fills during extraction",
         [&] {
             writeSevenZip(
                 "echo ' 40% 3 - Client/big'\necho 'ERROR: errno=28 : No space left on device'\nexit 2\n");
         },
         "Game", space, false},
        {"one byte more than required",
         [&] { zu::util::SetAvailableDiskSpaceForTesting([=](auto&) { return 20 * gib + 1; }); }, "Game", L"",
         true},
    };
    for (const auto& c : cases) {
        zu::platform::Registry::fromEnvironment().deleteKeyTree(zu::platform::RegistryHive::CurrentUser,
                                                                kKey);
        writeSevenZip("exec 7zz \"$@\"\n");
        zu::util::SetAvailableDiskSpaceForTesting({});
        c.arrange();
        const fs::path folder = Sandbox() / c.folder;
        auto installer = makeInstaller();
        Outcome outcome;
        outcome.attach(*installer);
        installer->StartInstall(Wide(folder));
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
    for (const char* refused : {"Mist*", "AUX.dat", "Game."})
        EXPECT_FALSE(fs::exists(Sandbox() / refused)) << refused;
    EXPECT_TRUE(fs::is_empty(Sandbox() / "Mistdata"));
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
