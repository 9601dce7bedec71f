#include "installer/install/channel_handover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "installer/core/log.h"
#include "installer/core/util.h"
#include "installer/testing/test_support.h"
#include "platform/unique_fd.h"
#include "zu/testing/files.h"
#include "zu/testing/mount_namespace.h"

namespace zu::installer {
namespace {

namespace fs = std::filesystem;
using zu::installer::testing::LogText;
using zu::installer::testing::Sandbox;
using zu::installer::testing::Wide;

// What the system's gzip makes of the file.
std::string gunzipFile(const fs::path& file) {
    const std::string command = "gzip -dc '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    return out;
}

TEST(ChannelFileTest, CompactJsonCompressedIntoTheLauncherFolder) {
    LogText();
    const fs::path folder = Sandbox() / "game";
    fs::create_directories(folder / "Launcher");
    const fs::path file = folder / "Launcher" / "chid_info.json";

    AdjustChannelInfo(Wide(folder), {"8", "9"});
    EXPECT_EQ(gunzipFile(file), R"({"channelId":"8","cochannelId":"9"})");
    AdjustChannelInfo(Wide(folder), {"8", ""});
    EXPECT_EQ(gunzipFile(file), R"({"channelId":"8"})");
    AdjustChannelInfo(Wide(folder), {"", "\xe9\x9b\xbe"});
    EXPECT_EQ(gunzipFile(file), "{\"cochannelId\":\"\xe9\x9b\xbe\"}");  // kept as UTF-8, not escaped

    // Nothing to write, or nothing writable: the file from before stays whole.
    zu::testing::writeFile(file, "from the package");
    AdjustChannelInfo(Wide(folder), {"", ""});
    AdjustChannelInfo(Wide(folder), {"\xff", "9"});
    EXPECT_EQ(zu::testing::readFile(file), "from the package");
    EXPECT_NE(LogText().find("No channel info to adjust."), std::string::npos);
    EXPECT_NE(LogText().find("AdjustChannelInfo dump failed: [json.exception.type_error.316]"),
              std::string::npos);

    // No launcher folder: no file, and no temporary file left behind.
    const fs::path bare = Sandbox() / "bare";
    fs::create_directories(bare);
    EXPECT_FALSE(AdjustChannelInfo(Wide(bare), {"8", "9"}));
    EXPECT_TRUE(fs::is_empty(bare));
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder / "Launcher"))
        entries += e.path().filename() != "chid_info.json";
    EXPECT_EQ(entries, 0u);
}

TEST(TrackingIdTest, InstallerFileNames) {
    LogText();
    const struct {
        const wchar_t* host;
        std::optional<std::string> id;
        const char* line;
    } cases[] = {
        {L"/setup/Setup_ua-Xy12Qr34Zw56.exe", "Xy12Qr34Zw56", nullptr},
        {L"C:\\dl\\Setup_x_ua-Xy12Qr34Zw56.exe", "Xy12Qr34Zw56", nullptr},
        {L"/setup/Setup_ua-Xy12Qr34Zw56", "Xy12Qr34Zw56", nullptr},
        {L"/setup/Setup_ua-abcdefghij0123456789.exe", "abcdefghij0123456789", nullptr},
        {L"/setup/Setup.exe", std::nullopt, nullptr},
        {L"/setup/Setup_UA-Xy12Qr34Zw56.exe", std::nullopt,
         "Installer name does not contain valid tracking ID prefix."},
        {L"/setup/Setup_ua-Xy12Qr34Zw5.exe", std::nullopt, "Extracted tracking ID length is invalid: 11"},
        {L"/setup/Setup_ua-abcdefghij0123456789a.exe", std::nullopt,
         "Extracted tracking ID length is invalid: 21"},
        {L"/setup/Setup_ua-Xy12-Qr34Zw56.exe", std::nullopt,
         "Extracted tracking ID contains non-alphanumeric character: -"},
        {L"/setup/Setup_ua-Xy12.Qr34Zw56.exe", std::nullopt,
         "Extracted tracking ID contains non-alphanumeric character: ."},
        {L"/setup/S_ua-Xy12!Qr34Zw56.exe", std::nullopt,
         "Extracted tracking ID contains non-alphanumeric character: !"},
        {L"/setup/.exe", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractTrackingIdFromPath(c.host), c.id) << zu::util::WideToUtf8(c.host);
        if (c.line) {
            EXPECT_NE(LogText().find(c.line), std::string::npos) << c.line;
        }
    }
    SetInstallerPathForTesting(L"/s/" + std::wstring(300, L'a') + L"_ua-Xy12Qr34Zw56.exe");
    EXPECT_FALSE(ExtractTrackingIdFromInstallerName().has_value());
    EXPECT_NE(LogText().find("GetModuleFileNameW failed or path too long."), std::string::npos);
    SetInstallerPathForTesting(L"/s/MistharborTales_Setup_ua-Xy12Qr34Zw56.exe");
    EXPECT_EQ(ExtractTrackingIdFromInstallerName(), "Xy12Qr34Zw56");
    SetInstallerPathForTesting(L"");
}

TEST(TrackingIdTest, BothCopiesWrittenOnceAndNeverReplaced) {
    LogText();
    const fs::path folder = Sandbox() / "game";
    const fs::path plugins = folder / "Client" / "MistharborTales_Data" / "Plugins" / "x86_64";
    fs::create_directories(folder / "Launcher");
    WriteTrackingId(Wide(folder), "Xy12Qr34Zw56", "MistharborTales");
    EXPECT_EQ(zu::testing::readFile(folder / "Launcher" / "tid.dat"), "Xy12Qr34Zw56");
    EXPECT_FALSE(fs::exists(plugins / "tid.dat"));  // the game's folder did not come with the package

    fs::create_directories(plugins);
    WriteTrackingId(Wide(folder), "Zz99Zz99Zz99", "MistharborTales");
    EXPECT_EQ(zu::testing::readFile(folder / "Launcher" / "tid.dat"), "Xy12Qr34Zw56");
    EXPECT_EQ(zu::testing::readFile(plugins / "tid.dat"), "Zz99Zz99Zz99");
    EXPECT_NE(LogText().find("launcher tid.dat already exists, skipping write."), std::string::npos);
    EXPECT_NE(LogText().find("Tracking ID written to client tid.dat"), std::string::npos);

    WriteTrackingId(Wide(folder), std::nullopt, "MistharborTales");  // no id: nothing happens
    WriteTrackingId(Wide(Sandbox() / "missing"), std::string("Xy12Qr34Zw56"), "MistharborTales");
    EXPECT_NE(LogText().find("Failed to open launcher tid.dat for writing"), std::string::npos);
}

// Every account may write in the install folder: a link in place of the launcher's or the
// game's folder leads no hand-over file out of it.
TEST(HandoverTest, LinksInTheFolderAreNotFollowed) {
    LogText();
    const fs::path outside = Sandbox() / "outside";
    fs::create_directories(outside);
    const fs::path folder = Sandbox() / "game";
    fs::create_directories(folder / "Client" / "MistharborTales_Data" / "Plugins");
    fs::create_directory_symlink(outside, folder / "Launcher");
    fs::create_directory_symlink(outside, folder / "Client" / "MistharborTales_Data" / "Plugins" / "x86_64");
    AdjustChannelInfo(Wide(folder), {"8", "9"});
    WriteTrackingId(Wide(folder), std::string("Xy12Qr34Zw56"), "MistharborTales");
    EXPECT_TRUE(fs::is_empty(outside));

    // A link under the file's own name is replaced, never written through.
    fs::remove(folder / "Launcher");
    fs::create_directories(folder / "Launcher");
    fs::create_symlink(outside / "victim", folder / "Launcher" / "chid_info.json");
    fs::create_symlink(outside / "victim", folder / "Launcher" / "tid.dat");
    AdjustChannelInfo(Wide(folder), {"8", "9"});
    WriteTrackingId(Wide(folder), std::string("Xy12Qr34Zw56"), "MistharborTales");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_regular_file(folder / "Launcher" / "chid_info.json"));
}

// Every account may write in the launcher folder, so it may have taken beforehand any name a
// writer could guess beside the channel file: the file is written all the same, and what was
// planted stays as it was. Only the file's own name held by a folder that is not empty keeps it
// out.
TEST(HandoverTest, PlantedNamesNeverKeepTheChannelFileOut) {
    LogText();
    const fs::path outside = Sandbox() / "outside";
    fs::create_directories(outside);
    // Fixed temporary names, and names made of what a writer knows beforehand: this process's id
    // and a count of its writes, and the first process ids' first writes.
    std::vector<std::string> names = {
        "chid_info.json.tmp", "chid_info.json.tmp.tmp", ".chid_info.json.tmp",    "chid_info.json~",
        "chid_info.json.new", "chid_info.json.part",    "chid_info.json.tmp.json"};
    const std::string pid = std::to_string(::getpid());
    for (const std::string& known : {pid, std::string("0"), std::string("1")}) {
        names.push_back("chid_info.json." + known + ".tmp");
        names.push_back("chid_info.json.tmp." + known);
    }
    for (int n = 0; n < 64; ++n) {
        const std::string count = std::to_string(n);
        names.push_back("chid_info.json.tmp" + pid + "-" + count);
        names.push_back("chid_info.json." + pid + "-" + count + ".tmp");
        names.push_back("chid_info.json." + pid + "." + count + ".tmp");
        if (n > 1)
            names.push_back("chid_info.json." + count + ".tmp");
    }
    for (int id = 1; id <= 50; ++id)
        for (int n = 0; n < 4; ++n)
            names.push_back("chid_info.json.tmp" + std::to_string(id) + "-" + std::to_string(n));
    const struct {
        const char* what;
        std::function<void(const fs::path&)> plant;
    } kinds[] = {
        {"files", [](const fs::path& at) { zu::testing::writeFile(at, "planted"); }},
        {"links", [&](const fs::path& at) { fs::create_symlink(outside / "victim", at); }},
        {"folders", [](const fs::path& at) { fs::create_directories(at / "inside"); }},
    };
    for (const auto& kind : kinds) {
        const fs::path folder = Sandbox() / kind.what;
        fs::create_directories(folder / "Launcher");
        for (const std::string& name : names)
            kind.plant(folder / "Launcher" / name);
        for (const char* cochannel : {"1", "2"}) {
            EXPECT_TRUE(AdjustChannelInfo(Wide(folder), {"8", cochannel})) << kind.what;
            EXPECT_EQ(gunzipFile(folder / "Launcher" / "chid_info.json"),
                      std::string(R"({"channelId":"8","cochannelId":")") + cochannel + "\"}")
                << kind.what;
        }
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(folder / "Launcher"))
            entries += e.path().filename() != "chid_info.json";
        EXPECT_EQ(entries, names.size()) << kind.what;
    }
    EXPECT_TRUE(fs::is_empty(outside));

    // A folder holding anything is someone's: it stays, and the file cannot be written.
    const fs::path held = Sandbox() / "held";
    fs::create_directories(held / "Launcher" / "chid_info.json" / "inside");
    EXPECT_FALSE(AdjustChannelInfo(Wide(held), {"8", "9"}));
    EXPECT_NE(LogText().find("AdjustChannelInfo: cannot write Launcher/chid_info.json"), std::string::npos);
    EXPECT_TRUE(fs::exists(held / "Launcher" / "chid_info.json" / "inside"));
}

// What an earlier run, or anyone, left at the channel file's names gives way as far as it is
// safe: an empty folder in the file's place goes by name, as a link there would; the temporary
// files of a run ended before its rename go at the next run, whether or not that writes the file,
// by name, and nothing but names of their exact shape.
TEST(HandoverTest, WhatEarlierRunsLeftGivesWay) {
    LogText();
    const fs::path outside = Sandbox() / "outside";
    zu::testing::writeFile(outside / "victim", "someone else's");
    const fs::path folder = Sandbox() / "game";
    const fs::path launcher = folder / "Launcher";
    fs::create_directories(launcher / "chid_info.json");
    const std::string id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    const fs::path leftFile = launcher / ("chid_info.json." + id + ".tmp");
    const fs::path leftLink = launcher / "chid_info.json.aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee.tmp";
    zu::testing::writeFile(leftFile, std::string("\x1f\x8b half", 7));
    fs::create_symlink(outside / "victim", leftLink);
    const std::vector<std::string> others = {
        "chid_info.json.tmp",
        "chid_info.json." + id + ".tmp.x",
        "chid_info.json." + id + ".tm",
        "chid_info.json.0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.tmp",
        "chid_info.json." + id.substr(1) + ".tmp",
        "chid_info.json.0f1e2d3c_4b5a-4978-8695-a4b3c2d1e0f9.tmp",
        "chid_info.json.0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0fg.tmp",
        "chid_info.json" + id + ".tmp",
        "xchid_info.json." + id + ".tmp",
        "tid.dat." + id + ".tmp",
    };
    for (const std::string& name : others)
        zu::testing::writeFile(launcher / name, "kept");
    const fs::path leftFolder = launcher / "chid_info.json.11111111-2222-4333-8444-555555555555.tmp";
    fs::create_directories(leftFolder / "inside");

    EXPECT_TRUE(AdjustChannelInfo(Wide(folder), {"", ""}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftFile)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftLink)));
    EXPECT_EQ(zu::testing::readFile(outside / "victim"), "someone else's");
    for (const std::string& name : others)
        EXPECT_EQ(zu::testing::readFile(launcher / name), "kept") << name;
    EXPECT_TRUE(fs::is_directory(leftFolder / "inside"));
    EXPECT_TRUE(fs::is_directory(launcher / "chid_info.json"));  // nothing to write: nothing replaced

    EXPECT_TRUE(AdjustChannelInfo(Wide(folder), {"8", "9"}));
    EXPECT_EQ(gunzipFile(launcher / "chid_info.json"), R"({"channelId":"8","cochannelId":"9"})");
    EXPECT_EQ(zu::testing::entriesIn(launcher), static_cast<int>(others.size()) + 2);
}

// The id is written whole or not at all: on a full disk the file it was going into goes.
TEST(TrackingIdTest, AFullDiskLeavesNoTrackingIdFile) {
    LogText();
    const fs::path mount = Sandbox() / "small";
    const std::string why = zu::testing::withMount(
        zu::testing::MountKind::Tmpfs, {}, mount,
        [&] {
            // Filled to the last block.
            const zu::platform::UniqueFd filler(
                ::open((mount / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            const std::string block(4096, 'x');
            while (::write(filler.get(), block.data(), block.size()) > 0) {
            }
            const zu::platform::UniqueFd launcher(::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            WriteTrackingIdFile(launcher.get(), "Xy12Qr34Zw56", "launcher");
            EXPECT_FALSE(fs::exists(fs::symlink_status(mount / "tid.dat")));
        },
        "64k");
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_NE(LogText().find("Failed to write launcher tid.dat"), std::string::npos);
}

}  // namespace
}  // namespace zu::installer
