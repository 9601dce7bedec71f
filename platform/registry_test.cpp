#include "platform/registry.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include "zu/testing/deadline.h"
#include "zu/testing/files.h"
#include "zu/testing/mount_namespace.h"
#include "zu/testing/sandbox.h"

using namespace zu::platform;

namespace {

constexpr auto HKCU = RegistryHive::CurrentUser;
constexpr auto HKLM = RegistryHive::LocalMachine;
const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MistharborTales";

// A store of each test's own, so the cases pass run together in one program as well as one by one.
Registry sandboxRegistry() {
    return Registry(zu::testing::sandboxDir() + "/store-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// A hive file as the store writes it, around the JSON of its root key.
std::string hiveText(const std::string& rootKey, const std::string& generation = "1") {
    return R"({"format": "zu-registry", "version": 1, "generation": )" + generation + R"(, "key": )" +
           rootKey + "}";
}

// The root key with one chain of `depth` keys below it, the deepest holding one value.
std::string nestedKeys(std::size_t depth) {
    std::string text;
    text.reserve(depth * 40 + 200);
    for (std::size_t i = 0; i <= depth; ++i)
        text += R"({"name": "k", "values": [], "keys": [)";
    text += R"({"name": "leaf", "values": [{"name": "v", "type": 4, "dword": 7}], "keys": []})";
    for (std::size_t i = 0; i <= depth; ++i)
        text += "]}";
    return text;
}

// The root key holding one value given as its JSON members, e.g. `"type": 4, "dword": 1`.
std::string rootWithValue(const std::string& members) {
    return R"({"name": "", "values": [{"name": "v", )" + members + R"(}], "keys": []})";
}

// A store whose hive file holds exactly `text`, in a root of its own so no cached parse answers.
Registry registryWithHive(const std::string& folder, const std::string& text) {
    const Registry r(std::filesystem::path(zu::testing::sandboxDir()) / folder);
    zu::testing::writeFile(r.hiveFile(HKCU), text);
    return r;
}

std::vector<std::string> valueNames(const Registry& r, RegistryHive hive, const std::string& key) {
    std::vector<std::string> names;
    for (const auto& v : r.values(hive, key).value_or(std::vector<RegistryValue>{}))
        names.push_back(v.name);
    return names;
}

}  // namespace

TEST(Registry, EnvironmentStoreLiesInTheSandbox) {
    const Registry r = Registry::fromEnvironment();
    EXPECT_EQ(r.root(), std::filesystem::path(zu::testing::sandboxDir()) / "registry");
    ASSERT_EQ(r.setString(HKCU, "Software\\VyGame\\ZuInstaller", "DeviceId", "abc"), RegistryStatus::Ok);
    EXPECT_TRUE(std::filesystem::exists(r.hiveFile(HKCU)));
    EXPECT_EQ(r.hiveFile(HKCU).parent_path(), r.root());

    ::chdir(zu::testing::sandboxDir().c_str());
    ::setenv("ZU_REGISTRY_ROOT", "relative/../store", 1);
    EXPECT_EQ(Registry::fromEnvironment().root(), std::filesystem::path(zu::testing::sandboxDir()) / "store");
    ::unsetenv("ZU_REGISTRY_ROOT");
    EXPECT_EQ(Registry::fromEnvironment().root(),
              std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "zu-registry");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Registry::fromEnvironment().root(),
              std::filesystem::path(std::getenv("HOME")) / ".config/zu-registry");
}

TEST(Registry, KeysAndValueNamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
    const Registry r = sandboxRegistry();
    ASSERT_EQ(r.setString(HKCU, kUninstall, "DisplayIcon", "D:\\Games\\X\\Launcher\\Launcher.exe"),
              RegistryStatus::Ok);
    ASSERT_EQ(r.setString(HKCU,
                          "software\\microsoft\\WINDOWS\\CurrentVersion\\Uninstall\\"
                          "mistharbortales",
                          "DISPLAYICON", "other"),
              RegistryStatus::Ok);

    EXPECT_EQ(r.readString(HKCU,
                           "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                           "MISTHARBORTALES",
                           "displayicon"),
              "other");
    EXPECT_EQ(valueNames(r, HKCU, kUninstall), std::vector<std::string>{"DisplayIcon"});
    EXPECT_EQ(r.subkeyNames(HKCU, ""), std::vector<std::string>{"SOFTWARE"});
    EXPECT_FALSE(r.keyExists(HKLM, kUninstall)) << "hives are separate";

    // What the plug-in wrote as SOFTWARE\... the uninstaller deletes as Software\...
    EXPECT_EQ(r.deleteKeyTree(HKCU,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                              "MistharborTales"),
              RegistryStatus::Ok);
    EXPECT_FALSE(r.keyExists(HKCU, kUninstall));
    EXPECT_TRUE(r.keyExists(HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
}

TEST(Registry, EnumeratesValuesInWriteOrderAndSubkeysByName) {
    const Registry r = sandboxRegistry();
    for (const char* name : {"zeta", "Alpha", "mid"})
        r.setDword(HKCU, "K", name, 1);
    for (const char* key : {"K\\beta", "K\\Alpha", "K\\Gamma", "K\\\\delta\\"})
        ASSERT_EQ(r.createKey(HKCU, key), RegistryStatus::Ok);
    EXPECT_EQ(valueNames(r, HKCU, "K"), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
    EXPECT_EQ(r.subkeyNames(HKCU, "K"), (std::vector<std::string>{"Alpha", "beta", "delta", "Gamma"}));
    EXPECT_EQ(r.subkeyNames(HKCU, "Missing"), std::nullopt);
    EXPECT_EQ(r.values(HKCU, "Missing"), std::nullopt);
}

TEST(Registry, DeleteKeyTreeRemovesEverythingBelowAndNothingBeside) {
    const Registry r = sandboxRegistry();
    r.setString(HKCU, "Software\\Morvel\\Game\\A\\B", "v", "1");
    r.setString(HKCU, "Software\\Morvel\\Game", "top", "2");
    r.setString(HKCU, "Software\\Morvel\\GameTwo", "keep", "3");
    r.setString(HKCU, "Software\\Morvel", "keep", "4");

    EXPECT_EQ(r.deleteKeyTree(HKCU, "SOFTWARE\\morvel\\GAME"), RegistryStatus::Ok);
    EXPECT_FALSE(r.keyExists(HKCU, "Software\\Morvel\\Game"));
    EXPECT_FALSE(r.keyExists(HKCU, "Software\\Morvel\\Game\\A\\B"));
    EXPECT_EQ(r.readString(HKCU, "Software\\Morvel\\GameTwo", "keep"), "3");
    EXPECT_EQ(r.readString(HKCU, "Software\\Morvel", "keep"), "4");

    // Recreating the key finds nothing of the old content.
    r.createKey(HKCU, "Software\\Morvel\\Game");
    EXPECT_EQ(r.subkeyNames(HKCU, "Software\\Morvel\\Game"), std::vector<std::string>{});
    EXPECT_EQ(r.readString(HKCU, "Software\\Morvel\\Game", "top"), std::nullopt);

    EXPECT_EQ(r.deleteKeyTree(HKCU, "Software\\Morvel\\Game\\A"), RegistryStatus::NotFound);
    EXPECT_EQ(r.deleteKeyTree(HKCU, ""), RegistryStatus::InvalidPath);
    EXPECT_EQ(r.deleteValue(HKCU, "Software\\Morvel", "KEEP"), RegistryStatus::Ok);
    EXPECT_EQ(r.deleteValue(HKCU, "Software\\Morvel", "keep"), RegistryStatus::NotFound);
    EXPECT_EQ(r.deleteValue(HKCU, "Software\\Nothing", "keep"), RegistryStatus::NotFound);
}

TEST(Registry, ReadsIntoABufferBehaveLikeTheSystemCall) {
    const Registry r = sandboxRegistry();
    const std::string key = "SOFTWARE\\VyGame\\ZuInstaller";
    r.setString(HKCU, key, "abc", "abc");                   // 8 bytes with its NUL
    r.setString(HKCU, key, "a", "a");                       // 4 bytes
    r.setString(HKCU, key, "long", std::string(255, 'x'));  // 512 bytes with its NUL
    r.setString(HKCU, key, "longer", std::string(256, 'x'));
    r.setDword(HKCU, key, "dword", 0x01020304);
    r.setBinary(HKCU, key, "bin", {1, 2, 3});

    struct Case {
        const char* name;
        size_t buffer;
        RegistryStatus status;
        RegistryType type;
        size_t required;
    } cases[] = {
        {"abc", 8, RegistryStatus::Ok, RegistryType::String, 8},
        {"abc", 7, RegistryStatus::MoreData, RegistryType::String, 8},
        {"a", 4, RegistryStatus::Ok, RegistryType::String, 4},  // a DWORD-sized read of "a"
        {"long", 512, RegistryStatus::Ok, RegistryType::String, 512},
        {"longer", 512, RegistryStatus::MoreData, RegistryType::String, 514},
        {"dword", 4, RegistryStatus::Ok, RegistryType::Dword, 4},
        {"dword", 2, RegistryStatus::MoreData, RegistryType::Dword, 4},
        {"bin", 2048, RegistryStatus::Ok, RegistryType::Binary, 3},
        {"missing", 2048, RegistryStatus::NotFound, RegistryType::None, 0},
    };
    for (const auto& c : cases) {
        const RegistryRead read = r.queryValue(HKCU, key, c.name, c.buffer);
        EXPECT_EQ(read.status, c.status) << c.name << "/" << c.buffer;
        EXPECT_EQ(read.type, c.type) << c.name;
        EXPECT_EQ(read.requiredSize, c.required) << c.name;
        EXPECT_EQ(read.data.size(), c.status == RegistryStatus::Ok ? c.required : 0u) << c.name;
    }
    EXPECT_EQ(r.queryValue(HKCU, key, "a", 4).data, (std::vector<std::uint8_t>{'a', 0, 0, 0}));
    EXPECT_EQ(r.queryValue(HKCU, key, "dword", 4).data, (std::vector<std::uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(r.queryValue(HKCU, "No\\Key", "abc", 64).status, RegistryStatus::NotFound);

    // Typed reads refuse other types.
    EXPECT_EQ(r.readDword(HKCU, key, "abc"), std::nullopt);
    EXPECT_EQ(r.readDword(HKCU, key, "dword"), 0x01020304u);
    EXPECT_EQ(r.readString(HKCU, key, "dword"), std::nullopt);
    EXPECT_EQ(r.readQword(HKCU, key, "dword"), std::nullopt);
    EXPECT_EQ(r.readMultiString(HKCU, key, "abc"), std::nullopt);
}

TEST(Registry, ValuesOfEveryTypeSurviveANewProcessView) {
    const std::string key = "Software\\VyGame\\\xE9\x9B\xBE\xE6\xB8\xAF\xE4\xBC\xA0\xE8\xAF\xB4";
    {
        const Registry r = sandboxRegistry();
        r.setString(HKCU, key, "\xE5\x90\x8D\xE5\xAD\x97", "\xE5\x80\xBC \xF0\x9F\x98\x80");
        r.setValue(HKCU, key, {"expand", RegistryType::ExpandString, registryStringData("%TEMP%")});
        r.setQword(HKCU, key, "qword", 0x1122334455667788ull);
        r.setMultiString(HKCU, key, "multi", {"a", "\xE4\xB8\xAD", "c"});
        r.setBinary(HKCU, key, "bin", {0, 255, 0, 7});
        // String-typed data that is not a clean string keeps its exact bytes.
        r.setValue(HKCU, key, {"odd", RegistryType::String, {'a', 0, 'b'}});
    }
    // The hive file is the only state: drop nothing but read it with a fresh store object
    // after a copy, so the process-wide cache cannot answer.
    const Registry original = sandboxRegistry();
    const auto copyRoot = std::filesystem::path(zu::testing::sandboxDir()) / "copy";
    std::filesystem::create_directories(copyRoot);
    std::filesystem::copy_file(original.hiveFile(HKCU), copyRoot / "HKEY_CURRENT_USER.json");
    const Registry r(copyRoot);
    EXPECT_EQ(r.readString(HKCU, key, "\xE5\x90\x8D\xE5\xAD\x97"), "\xE5\x80\xBC \xF0\x9F\x98\x80");
    EXPECT_EQ(r.readString(HKCU, key, "expand"), "%TEMP%");
    EXPECT_EQ(r.readQword(HKCU, key, "qword"), 0x1122334455667788ull);
    EXPECT_EQ(r.readMultiString(HKCU, key, "multi"), (std::vector<std::string>{"a", "\xE4\xB8\xAD", "c"}));
    EXPECT_EQ(r.readValue(HKCU, key, "bin")->data, (std::vector<std::uint8_t>{0, 255, 0, 7}));
    EXPECT_EQ(r.readValue(HKCU, key, "odd")->data, (std::vector<std::uint8_t>{'a', 0, 'b'}));
    EXPECT_EQ(r.readTree(HKCU, "Software")->subkeys.at(0).subkeys.at(0).values.size(), 6u);
}

TEST(Registry, BrokenStoreFailsInsteadOfLosingData) {
    // A regular file where the root folder should be: nothing can be written.
    const auto file = std::filesystem::path(zu::testing::sandboxDir()) / "not-a-folder";
    std::ofstream(file) << "x";
    const Registry blocked(file);
    EXPECT_EQ(blocked.setString(HKCU, "A", "v", "1"), RegistryStatus::IoError);
    EXPECT_EQ(blocked.readString(HKCU, "A", "v"), std::nullopt);
    EXPECT_FALSE(blocked.keyExists(HKCU, "A"));
}

namespace {

// Runs `write(writer, i)` for i below `writes` in each of `processes` forked processes (writers
// "p0", "p1", ...) and `threads` threads ("t0", ...) at once, and `alongside` (when given) on
// one more thread until they are done; it starts after the forks, so no child inherits a lock it
// holds. Returns the number of failed writes (a process counts once when any of its failed).
int writeFromProcessesAndThreads(int processes, int threads, int writes,
                                 const std::function<bool(const std::string& writer, int i)>& write,
                                 const std::function<void(const std::atomic<bool>& done)>& alongside = {}) {
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        if (pid < 0)
            return 1;
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < writes; ++i)
                failures += !write("p" + std::to_string(p), i);
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    std::atomic<bool> done{false};
    std::thread side([&] {
        if (alongside)
            alongside(done);
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < writes; ++i)
                failures += !write("t" + std::to_string(t), i);
        });
    }
    for (auto& w : writers)
        w.join();
    for (pid_t pid : children) {
        int status = 0;
        failures += ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    done = true;
    side.join();
    return failures;
}

std::vector<std::string> g_warnings;
void keepWarning(const std::string& message) {
    g_warnings.push_back(message);
}

// The files beside the hive file whose names say they were set aside as damaged.
std::vector<std::filesystem::path> setAside(const Registry& r) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(r.root()))
        if (entry.path().filename().string().find(".damaged") != std::string::npos)
            found.push_back(entry.path());
    return found;
}

}  // namespace

// Files no program of ours wrote: not JSON, cut short, other JSON, wrong types, nesting past the
// limit, numbers that are not whole or do not fit their field. Reading one fails without harm;
// the first write sets it aside, bytes kept, and starts a new hive that every later call uses.
TEST(Registry, DamagedHiveFileIsSetAsideByTheFirstWrite) {
    std::string randomBytes;
    for (int i = 0; i < 4096; ++i)
        randomBytes.push_back(static_cast<char>((i * 7919 + 13) % 251));
    const std::string whole = hiveText(rootWithValue(R"("type": 4, "dword": 1)"));
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"not JSON", "{ not json"},
        {"random bytes", randomBytes},
        {"half a file", whole.substr(0, whole.size() / 2)},
        {"an empty array", "[]"},
        {"a string for the key", R"({"format": "zu-registry", "version": 1, "generation": 1, "key": "x"})"},
        {"a number for the values", hiveText(R"({"name": "", "values": 5, "keys": []})")},
        {"keys nested 50000 deep", hiveText(nestedKeys(50000))},
        {"keys nested one past the limit", hiveText(nestedKeys(kRegistryMaxKeyDepth))},
        {"arrays nested 50000 deep in a value",
         hiveText(
             rootWithValue(R"("type": 3, "hex": )" + std::string(50000, '[') + std::string(50000, ']')))},
        {"type past 32 bits", hiveText(rootWithValue(R"("type": 5e9, "hex": "")"))},
        {"type past 64 bits", hiveText(rootWithValue(R"("type": 1.8e20, "hex": "")"))},
        {"negative type", hiveText(rootWithValue(R"("type": -1, "hex": "")"))},
        {"fractional type", hiveText(rootWithValue(R"("type": 1.5, "hex": "")"))},
        {"dword past 32 bits", hiveText(rootWithValue(R"("type": 4, "dword": 4294967296)"))},
        {"huge dword", hiveText(rootWithValue(R"("type": 4, "dword": 1e300)"))},
        {"qword one past 64 bits", hiveText(rootWithValue(R"("type": 11, "qword": 18446744073709551616)"))},
        {"negative qword", hiveText(rootWithValue(R"("type": 11, "qword": -1)"))},
        {"huge generation", hiveText(rootWithValue(R"("type": 4, "dword": 1)"), "1e300")},
        {"negative generation", hiveText(rootWithValue(R"("type": 4, "dword": 1)"), "-1")},
    };
    setRegistryWarningSink(keepWarning);
    int i = 0;
    for (const auto& [what, text] : damaged) {
        SCOPED_TRACE(what);
        g_warnings.clear();
        const Registry r = registryWithHive("damaged" + std::to_string(i++), text);
        EXPECT_EQ(r.readTree(HKCU, ""), std::nullopt);
        EXPECT_EQ(r.readString(HKCU, "A", "w"), std::nullopt);
        EXPECT_EQ(r.setString(HKCU, "A", "w", "2"), RegistryStatus::Ok);
        EXPECT_EQ(r.readString(HKCU, "A", "w"), "2");
        const auto aside = setAside(r);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0], r.hiveFile(HKCU).string() + ".damaged");
        EXPECT_TRUE(zu::testing::readFile(aside[0]) == text) << "the damaged bytes are kept";
        ASSERT_EQ(g_warnings.size(), 1u);
        EXPECT_NE(g_warnings[0].find(aside[0].string()), std::string::npos) << g_warnings[0];

        // The next damage is set aside beside the first, which stays as it was.
        zu::testing::writeFile(r.hiveFile(HKCU), "[]");
        EXPECT_EQ(r.setString(HKCU, "B", "w", "3"), RegistryStatus::Ok);
        EXPECT_EQ(setAside(r).size(), 2u);
        EXPECT_TRUE(zu::testing::readFile(aside[0]) == text);
        EXPECT_EQ(zu::testing::readFile(r.hiveFile(HKCU).string() + ".damaged-2"), "[]");
    }
    setRegistryWarningSink(nullptr);

    // An empty file is an empty hive: nothing to set aside.
    const Registry empty = registryWithHive("empty", "");
    EXPECT_EQ(empty.readTree(HKCU, "")->subkeys.size(), 0u);
    EXPECT_EQ(empty.setDword(HKCU, "A", "v", 1), RegistryStatus::Ok);
    EXPECT_TRUE(setAside(empty).empty());
}

// Writers in several processes and threads meet one damaged hive: it is set aside once and no
// write is lost, neither to a second set-aside nor to a new hive started twice.
TEST(Registry, DamagedHiveIsSetAsideOnceUnderConcurrentWriters) {
    const Registry r = registryWithHive("damaged-concurrent", "{ damaged");
    constexpr int kProcesses = 3, kThreads = 2, kWrites = 20;
    EXPECT_EQ(writeFromProcessesAndThreads(kProcesses, kThreads, kWrites,
                                           [&](const std::string& writer, int i) {
                                               return r.setDword(HKCU, "Software\\Shared",
                                                                 writer + "-" + std::to_string(i),
                                                                 i) == RegistryStatus::Ok;
                                           }),
              0);
    EXPECT_EQ(setAside(r).size(), 1u);
    EXPECT_EQ(r.values(HKCU, "Software\\Shared")->size(),
              static_cast<size_t>((kProcesses + kThreads) * kWrites));
}

// Keys nest as deep as the limit, through the store and in a file; a write below it fails as a
// whole, so the store never writes a file that it would then refuse.
TEST(Registry, KeysNestUpToTheLimit) {
    const Registry read = registryWithHive("deepest", hiveText(nestedKeys(kRegistryMaxKeyDepth - 1)));
    std::string leaf;
    for (std::size_t i = 0; i < kRegistryMaxKeyDepth - 1; ++i)
        leaf += "k\\";
    EXPECT_EQ(read.readDword(HKCU, leaf + "leaf", "v"), 7u);
    EXPECT_EQ(read.setDword(HKCU, leaf + "leaf", "w", 8), RegistryStatus::Ok);
    EXPECT_EQ(read.setDword(HKCU, leaf + "leaf\\below", "w", 8), RegistryStatus::InvalidPath);
    EXPECT_EQ(read.createKey(HKCU, leaf + "leaf\\below"), RegistryStatus::InvalidPath);
    const std::vector<RegistryEdit> batch = {
        {RegistryEdit::Kind::SetValue, "Top", {"x", RegistryType::Dword, {1, 0, 0, 0}}},
        {RegistryEdit::Kind::SetValue, leaf + "leaf\\below", {"x", RegistryType::Dword, {1, 0, 0, 0}}},
    };
    EXPECT_EQ(read.apply(HKCU, batch), RegistryStatus::InvalidPath);
    EXPECT_FALSE(read.keyExists(HKCU, "Top"));

    const Registry copy = registryWithHive("deepest-copy", zu::testing::readFile(read.hiveFile(HKCU)));
    EXPECT_EQ(copy.readDword(HKCU, leaf + "leaf", "w"), 8u);
}

// "Software\Game" and "Software\GAME" in one file are one key: every value is read, the first
// spelling of a key or value name wins, and the next write keeps them all.
TEST(Registry, TwoSpellingsOfAKeyInAFileReadAsOne) {
    const std::string text = hiveText(R"({"name": "", "values": [], "keys": [
        {"name": "Software", "values": [], "keys": [
            {"name": "Game", "values": [{"name": "InstallPath", "type": 1, "text": "D:/Game"}],
             "keys": [{"name": "Sub", "values": [{"name": "a", "type": 4, "dword": 1}], "keys": []}]},
            {"name": "GAME", "values": [{"name": "Other", "type": 1, "text": "x"},
                                        {"name": "INSTALLPATH", "type": 1, "text": "E:/Shadow"}],
             "keys": [{"name": "SUB", "values": [{"name": "b", "type": 4, "dword": 2},
                                                 {"name": "B", "type": 4, "dword": 3}], "keys": []}]}]}]})");
    const Registry r = registryWithHive("spellings", text);
    auto check = [](const Registry& store, std::vector<std::string> gameValues) {
        EXPECT_EQ(store.subkeyNames(HKCU, "Software"), std::vector<std::string>{"Game"});
        EXPECT_EQ(valueNames(store, HKCU, "Software\\GAME"), gameValues);
        EXPECT_EQ(store.readString(HKCU, "Software\\game", "installpath"), "D:/Game");
        EXPECT_EQ(store.readString(HKCU, "Software\\Game", "Other"), "x");
        EXPECT_EQ(store.subkeyNames(HKCU, "Software\\Game"), std::vector<std::string>{"Sub"});
        EXPECT_EQ(valueNames(store, HKCU, "Software\\Game\\Sub"), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(store.readDword(HKCU, "Software\\Game\\Sub", "B"), 2u);
    };
    check(r, {"InstallPath", "Other"});
    ASSERT_EQ(r.setString(HKCU, "Software\\Game", "New", "n"), RegistryStatus::Ok);
    check(registryWithHive("spellings-written", zu::testing::readFile(r.hiveFile(HKCU))),
          {"InstallPath", "Other", "New"});
}

TEST(Registry, ChangeStampMovesWithEveryCommit) {
    const Registry r = sandboxRegistry();
    std::set<std::int64_t> times;
    std::uint64_t generation = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(
            r.apply(
                HKCU,
                {{RegistryEdit::Kind::SetValue, "K", {"v", RegistryType::Dword, {std::uint8_t(i), 0, 0, 0}}}},
                &generation),
            RegistryStatus::Ok);
        EXPECT_EQ(generation, static_cast<std::uint64_t>(i + 1));
        struct stat st {};
        ASSERT_EQ(::stat(r.changeStampFile(HKCU).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 1);
        const auto expected = registryStampTime(generation);
        EXPECT_EQ(st.st_mtim.tv_sec, expected.seconds);
        EXPECT_EQ(st.st_mtim.tv_nsec, expected.nanoseconds);
        times.insert(st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
    }
    EXPECT_EQ(times.size(), 5u) << "millisecond-distinct per generation";
    // A write that changes nothing is no commit.
    r.setDword(HKCU, "K", "v", 4);
    r.apply(HKCU, {{RegistryEdit::Kind::DeleteValue, "K", {"missing", RegistryType::None, {}}}}, &generation);
    EXPECT_EQ(generation, 5u);
}

TEST(Registry, BatchIsAllOrNothing) {
    const Registry r = sandboxRegistry();
    r.setString(HKCU, "K\\Sub", "old", "1");
    const std::vector<RegistryEdit> bad = {
        {RegistryEdit::Kind::SetValue, "K", {"new", RegistryType::String, registryStringData("x")}},
        {RegistryEdit::Kind::DeleteKeyTree, "", {}},
    };
    EXPECT_EQ(r.apply(HKCU, bad), RegistryStatus::InvalidPath);
    EXPECT_EQ(r.readString(HKCU, "K", "new"), std::nullopt);

    const std::vector<RegistryEdit> good = {
        {RegistryEdit::Kind::SetValue, "K", {"new", RegistryType::String, registryStringData("x")}},
        {RegistryEdit::Kind::DeleteKeyTree, "K\\Sub", {}},
        {RegistryEdit::Kind::DeleteValue, "K", {"absent", RegistryType::None, {}}},
    };
    EXPECT_EQ(r.apply(HKCU, good), RegistryStatus::Ok);
    EXPECT_EQ(r.readString(HKCU, "K", "new"), "x");
    EXPECT_FALSE(r.keyExists(HKCU, "K\\Sub"));
}

// Several processes and threads write at once while a reader keeps parsing: every write lands
// and the reader never meets a torn or unparsable hive.
TEST(Registry, ConcurrentWritersFromProcessesAndThreadsLoseNothing) {
    const Registry r = sandboxRegistry();
    constexpr int kProcesses = 3, kThreads = 2, kWrites = 60;
    std::atomic<int> readFailures{0};
    const int failures = writeFromProcessesAndThreads(
        kProcesses, kThreads, kWrites,
        [&](const std::string& writer, int i) {
            const std::string name = writer + "-" + std::to_string(i);
            if (writer[0] == 't')  // threads spell the key otherwise
                return r.setDword(HKCU, "software\\SHARED", name, i) == RegistryStatus::Ok;
            return r.setDword(HKCU, "Software\\Shared", name, i) == RegistryStatus::Ok &&
                   r.setString(HKLM, "Software\\Proc" + writer.substr(1), name, name) == RegistryStatus::Ok;
        },
        [&](const std::atomic<bool>& done) {
            while (!done) {
                if (r.queryValue(HKCU, "Software\\Shared", "none", 4).status == RegistryStatus::IoError)
                    ++readFailures;
            }
        });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(readFailures, 0);

    const auto shared = r.values(HKCU, "Software\\Shared");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->size(), static_cast<size_t>((kProcesses + kThreads) * kWrites));
    EXPECT_EQ(r.readDword(HKCU, "Software\\Shared", "p2-59"), 59u);
    EXPECT_EQ(r.readDword(HKCU, "Software\\Shared", "t1-17"), 17u);
    for (int p = 0; p < kProcesses; ++p)
        EXPECT_EQ(r.values(HKLM, "Software\\Proc" + std::to_string(p))->size(), static_cast<size_t>(kWrites));
    // The last committed file is what remains: no temp files left behind.
    for (const auto& entry : std::filesystem::directory_iterator(r.root()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

namespace {

// Runs `call` in a child process and returns the status it gave; nullopt when it did not return
// within the long wait (stuck opening a FIFO, say), after which the child is killed.
std::optional<RegistryStatus> statusFromChild(const std::function<RegistryStatus()>& call) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0)
        ::_exit(static_cast<int>(call()));
    const auto deadline = std::chrono::steady_clock::now() + zu::testing::kLongWait;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status))
        return std::nullopt;
    return static_cast<RegistryStatus>(WEXITSTATUS(status));
}

std::filesystem::file_type entryType(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type();
}

std::int64_t modifiedMs(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return -1;
    return st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
}

const std::vector<RegistryEdit> kSetVTo2 = {
    {RegistryEdit::Kind::SetValue, "A", {"v", RegistryType::String, registryStringData("2")}}};

}  // namespace

// A link or FIFO planted at a store file's name: a write never reaches a link's target (an
// outside file keeps its bytes and time, a missing one is not made) and never waits on a FIFO.
// At the hive's name anything but a regular file is damage, set aside by the write; at the temp
// file and the stamp it is replaced; a lock file that is not ours fails the write.
TEST(Registry, StoreFilesAreNeverOpenedThroughALinkOrWaitedOnAsAFifo) {
    enum class Planted { LinkToOutsideFile, LinkToMissingFile, Fifo, Folder };
    enum class File { Hive, Temp, Stamp, Lock };
    using Type = std::filesystem::file_type;
    struct Case {
        const char* what;
        File file;
        Planted planted;
        RegistryStatus status;
        Type setAside;  // what "<hive file>.damaged" is afterwards
    } cases[] = {
        {"link at the hive", File::Hive, Planted::LinkToOutsideFile, RegistryStatus::Ok, Type::symlink},
        {"FIFO at the hive", File::Hive, Planted::Fifo, RegistryStatus::Ok, Type::fifo},
        {"folder at the hive", File::Hive, Planted::Folder, RegistryStatus::Ok, Type::directory},
        {"link at the temp file", File::Temp, Planted::LinkToOutsideFile, RegistryStatus::Ok,
         Type::not_found},
        {"FIFO at the temp file", File::Temp, Planted::Fifo, RegistryStatus::Ok, Type::not_found},
        {"link at the stamp", File::Stamp, Planted::LinkToOutsideFile, RegistryStatus::Ok, Type::not_found},
        {"FIFO at the stamp", File::Stamp, Planted::Fifo, RegistryStatus::Ok, Type::not_found},
        {"link at the lock file", File::Lock, Planted::LinkToMissingFile, RegistryStatus::IoError,
         Type::not_found},
    };
    constexpr std::int64_t kOutsideTimeMs = 1234567890000;
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder =
            std::filesystem::path(zu::testing::sandboxDir()) / ("planted" + std::to_string(i++));
        const Registry r(folder / "store");
        // One commit first: hive, stamp and lock exist, the store stands at generation 1.
        ASSERT_EQ(r.setString(HKCU, "A", "v", "1"), RegistryStatus::Ok);
        const std::filesystem::path target = c.file == File::Hive    ? r.hiveFile(HKCU)
                                             : c.file == File::Temp  ? r.root() / "HKEY_CURRENT_USER.tmp"
                                             : c.file == File::Stamp ? r.changeStampFile(HKCU)
                                                                     : r.root() / "HKEY_CURRENT_USER.lock";
        const auto outside = folder / "outside";
        std::filesystem::remove(target);
        switch (c.planted) {
            case Planted::LinkToOutsideFile: {
                zu::testing::writeFile(outside, "");  // empty: a stamp written through gains a byte
                const struct timespec times[2] = {{0, UTIME_OMIT}, {kOutsideTimeMs / 1000, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, outside.c_str(), times, 0), 0);
                std::filesystem::create_symlink(outside, target);
                break;
            }
            case Planted::LinkToMissingFile:
                std::filesystem::create_symlink(outside, target);
                break;
            case Planted::Fifo:
                ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
                break;
            case Planted::Folder:
                std::filesystem::create_directories(target / "inside");
                break;
        }

        const auto status = statusFromChild([&] { return r.apply(HKCU, kSetVTo2); });
        if (!status) {
            ADD_FAILURE() << "the write did not return";
            continue;
        }
        EXPECT_EQ(*status, c.status);
        if (c.planted == Planted::LinkToOutsideFile) {
            EXPECT_EQ(entryType(outside), Type::regular);
            EXPECT_EQ(zu::testing::readFile(outside), "");
            EXPECT_EQ(modifiedMs(outside), kOutsideTimeMs);
        } else if (c.planted == Planted::LinkToMissingFile) {
            EXPECT_EQ(entryType(outside), Type::not_found);
        }
        EXPECT_EQ(entryType(r.hiveFile(HKCU).string() + ".damaged"), c.setAside);
        if (c.status != RegistryStatus::Ok)
            continue;
        EXPECT_EQ(r.readString(HKCU, "A", "v"), "2");
        EXPECT_EQ(entryType(r.hiveFile(HKCU)), Type::regular);
        EXPECT_EQ(entryType(r.root() / "HKEY_CURRENT_USER.tmp"), Type::not_found);
        // The stamp is a file of the store again and stands for the commit after the first.
        EXPECT_EQ(entryType(r.changeStampFile(HKCU)), Type::regular);
        const RegistryStampTime second = registryStampTime(2);
        EXPECT_EQ(modifiedMs(r.changeStampFile(HKCU)), second.seconds * 1000 + second.nanoseconds / 1000000);
    }
}

// A write the store refuses says why in errno, so a program can tell a full disk from a store it
// can never write; once the cause is gone the same write lands.
TEST(Registry, AWriteTheStoreRefusesTellsWhy) {
    const Registry r = sandboxRegistry();
    const std::filesystem::path lock = r.root() / "HKEY_CURRENT_USER.lock";
    struct Case {
        const char* what;
        std::function<void()> plant;
        int error;
    } cases[] = {
        // The store's own small disk, filled to its last page.
        {"a full disk", [&] { zu::testing::writeFile(r.root() / "filler", std::string(64 << 10, 'f')); },
         ENOSPC},
        {"a FIFO at the lock file", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, ENXIO},
        {"a folder at the lock file", [&] { std::filesystem::create_directories(lock / "inside"); }, EISDIR},
        {"a link at the lock file", [&] { std::filesystem::create_symlink(r.root() / "elsewhere", lock); },
         ELOOP},
    };
    const std::string why = zu::testing::withMount(
        zu::testing::MountKind::Tmpfs, {}, r.root(),
        [&] {
            int i = 0;
            for (const auto& c : cases) {
                SCOPED_TRACE(c.what);
                const std::string value = std::to_string(++i);
                std::filesystem::remove(lock);
                c.plant();
                errno = 0;
                EXPECT_EQ(r.setString(HKCU, kUninstall, "UninstallString", value), RegistryStatus::IoError);
                EXPECT_EQ(errno, c.error) << std::strerror(errno);
                std::filesystem::remove(r.root() / "filler");
                std::filesystem::remove_all(lock);
                EXPECT_EQ(r.setString(HKCU, kUninstall, "UninstallString", value), RegistryStatus::Ok);
                EXPECT_EQ(r.readString(HKCU, kUninstall, "UninstallString"), value);
            }
        },
        "64k");
    if (!why.empty())
        GTEST_SKIP() << "mounting is not permitted here: " << why;
}

// A damaged hive does not keep a FIFO or link at the change stamp, which settings readers open
// themselves and blocking: it gives way to a stamp of the store all the same.
TEST(Registry, TheStampIsReplacedWhateverStateTheHiveIsIn) {
    using Type = std::filesystem::file_type;
    const struct {
        const char* what;
        const char* hive;  // nullptr: a FIFO at the hive's name
        bool fifoAtStamp;
    } cases[] = {
        {"damaged hive, FIFO at the stamp", "{ damaged", true},
        {"damaged hive, link at the stamp", "{ damaged", false},
        {"FIFO at the hive and at the stamp", nullptr, true},
        {"sound hive, FIFO at the stamp", "", true},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder =
            std::filesystem::path(zu::testing::sandboxDir()) / ("stamp" + std::to_string(i++));
        const Registry r(folder / "store");
        const auto stamp = r.changeStampFile(HKCU);
        std::filesystem::create_directories(r.root());
        if (c.hive)
            zu::testing::writeFile(r.hiveFile(HKCU), c.hive);
        else
            ASSERT_EQ(::mkfifo(r.hiveFile(HKCU).c_str(), 0644), 0);
        zu::testing::writeFile(folder / "outside", "keep");
        if (c.fifoAtStamp)
            ASSERT_EQ(::mkfifo(stamp.c_str(), 0644), 0);
        else
            std::filesystem::create_symlink(folder / "outside", stamp);

        EXPECT_TRUE(r.ensureChangeStamp(HKCU));
        EXPECT_EQ(entryType(stamp), Type::regular);
        EXPECT_EQ(zu::testing::readFile(folder / "outside"), "keep");
        // The first write sets the damage aside and moves the stamp on.
        const std::int64_t before = modifiedMs(stamp);
        ASSERT_EQ(r.setString(HKCU, "A", "v", "1"), RegistryStatus::Ok);
        EXPECT_GT(modifiedMs(stamp), before);
    }
}

// A damaged hive that cannot be set aside, and a hive file the writing account cannot read: the
// write fails and what stands at the hive's name stays exactly as it was.
TEST(Registry, HiveThatCannotBeReadOrSetAsideIsNeverWrittenOver) {
    const std::string valid = hiveText(rootWithValue(R"("type": 4, "dword": 1)"));
    struct Case {
        const char* what;
        const char* text;   // nullptr: a FIFO
        bool namesTaken;    // every set-aside name taken by a folder
        bool otherAccount;  // written by an account that cannot read the root-owned hive file
    } cases[] = {
        {"damaged file, every set-aside name taken", "{ damaged", true, false},
        {"FIFO, every set-aside name taken", nullptr, true, false},
        {"file the writer cannot read", valid.c_str(), false, true},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherAccount && ::geteuid() != 0) {
            std::cout << "skipped \"" << c.what << "\": making a second account needs root\n";
            continue;
        }
        const Registry r(std::filesystem::path(zu::testing::sandboxDir()) /
                         ("blocked" + std::to_string(i++)));
        std::filesystem::create_directories(r.root());
        const auto hive = r.hiveFile(HKCU);
        if (c.text)
            zu::testing::writeFile(hive, c.text);
        else
            ASSERT_EQ(::mkfifo(hive.c_str(), 0644), 0);
        int taken = 0;
        for (int n = 1; c.namesTaken && n < 1000; ++n, ++taken)
            std::filesystem::create_directory(hive.string() + ".damaged" +
                                              (n == 1 ? "" : "-" + std::to_string(n)));
        if (c.otherAccount) {
            std::filesystem::permissions(
                hive, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            std::filesystem::permissions(r.root(), std::filesystem::perms::all);
        }

        const auto status = statusFromChild([&] {
            if (!c.otherAccount)
                return r.apply(HKCU, kSetVTo2);
            // A relative root: the second account needs no way through the sandbox's folders.
            if (::chdir(r.root().c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                ::setuid(65534) != 0)
                return RegistryStatus::Ok;  // fails the case: nothing was tried
            return Registry(".").apply(HKCU, kSetVTo2);
        });
        if (!status) {
            ADD_FAILURE() << "the write did not return";
            continue;
        }
        EXPECT_EQ(*status, RegistryStatus::IoError);
        if (c.text) {
            EXPECT_EQ(entryType(hive), std::filesystem::file_type::regular);
            EXPECT_EQ(zu::testing::readFile(hive), c.text);
        } else {
            EXPECT_EQ(entryType(hive), std::filesystem::file_type::fifo);
        }
        EXPECT_EQ(static_cast<int>(setAside(r).size()), taken);
    }
}
