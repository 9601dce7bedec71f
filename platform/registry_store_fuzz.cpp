// Fuzz target of the registry store's hive reader: any file content reads as a tree or as a
// damaged hive. A damaged hive is set aside by the first write, its bytes kept, and the write
// lands in a new hive; a readable one, written back by a commit, reads again as the same tree
// plus the value written.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/registry.h"
#include "platform/text.h"
#include "zu/testing/files.h"
#include "zu/testing/fuzz_replay.h"

using namespace zu::platform;

namespace {

constexpr auto kHive = RegistryHive::CurrentUser;

bool sameTree(const RegistryKeyTree& a, const RegistryKeyTree& b) {
    if (a.name != b.name || a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size())
        return false;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const RegistryValue &x = a.values[i], &y = b.values[i];
        if (x.name != y.name || x.type != y.type || x.data != y.data)
            return false;
    }
    for (std::size_t i = 0; i < a.subkeys.size(); ++i) {
        if (!sameTree(a.subkeys[i], b.subkeys[i]))
            return false;
    }
    return true;
}

// What every tree read must be: names unique without case among the values and among the subkeys
// of a key, and no key deeper than the limit.
bool wellFormed(const RegistryKeyTree& key, std::size_t depth = 0) {
    if (depth > kRegistryMaxKeyDepth)
        return false;
    std::set<std::string> values, subkeys;
    for (const auto& v : key.values) {
        if (!values.insert(asciiLower(v.name)).second)
            return false;
    }
    for (const auto& sub : key.subkeys) {
        if (!subkeys.insert(asciiLower(sub.name)).second || !wellFormed(sub, depth + 1))
            return false;
    }
    return true;
}

// What setValue does to a key, on the tree as read: an existing name keeps its spelling.
void setIn(RegistryKeyTree& key, const RegistryValue& value) {
    for (auto& v : key.values) {
        if (asciiLower(v.name) == asciiLower(value.name)) {
            v.type = value.type;
            v.data = value.data;
            return;
        }
    }
    key.values.push_back(value);
}

// This run's stores, below $TMPDIR (the test sandbox sets it) or /tmp; removed at exit.
const std::filesystem::path& workFolder() {
    static const std::filesystem::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/registry-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(workFolder(), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// The root key with a chain of `depth` keys below it.
std::string nested(std::size_t depth) {
    std::string text = R"({"format":"zu-registry","version":1,"generation":2,"key":)";
    for (std::size_t i = 0; i <= depth; ++i)
        text += R"({"name":"k","values":[{"name":"v","type":4,"dword":1}],"keys":[)";
    text += R"({"name":"leaf","values":[],"keys":[]})";
    for (std::size_t i = 0; i <= depth; ++i)
        text += "]}";
    return text + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    setRegistryWarningSink([](const std::string&) {});  // every damaged input would warn
    const Registry store(workFolder() / "store");
    zu::testing::writeFile(store.hiveFile(kHive), input);
    const auto tree = store.readTree(kHive, "");
    const RegistryValue probe{"Fuzz-Probe", RegistryType::Dword, {1, 2, 3, 4}};
    if (!tree) {
        const std::filesystem::path aside = store.hiveFile(kHive).string() + ".damaged";
        const auto fresh =
            store.setValue(kHive, "", probe) == RegistryStatus::Ok ? store.readTree(kHive, "") : std::nullopt;
        if (!fresh || fresh->values.size() != 1 || !fresh->subkeys.empty() ||
            zu::testing::readFile(aside) != input)
            std::abort();
        std::filesystem::remove(aside);
        return 0;
    }
    if (!wellFormed(*tree) || store.setValue(kHive, "", probe) != RegistryStatus::Ok)
        std::abort();

    // The written bytes under another file name, so the process-wide cache cannot answer.
    const Registry copy(workFolder() / "copy");
    zu::testing::writeFile(copy.hiveFile(kHive), zu::testing::readFile(store.hiveFile(kHive)));
    RegistryKeyTree expected = *tree;
    setIn(expected, probe);
    const auto reread = copy.readTree(kHive, "");
    if (!reread || !sameTree(*reread, expected))
        std::abort();
    return 0;
}

zu::testing::FuzzCorpus zuFuzzCorpus() {
    const std::string head = R"({"format": "zu-registry", "version": 1, "generation": 7, "key": )";
    auto hive = [&](const std::string& rootKey) { return head + rootKey + "}"; };
    auto oneValue = [&](const std::string& members) {
        return hive(R"({"name": "", "values": [{"name": "v", )" + members + R"(}], "keys": []})");
    };
    zu::testing::FuzzCorpus corpus;
    corpus.seeds = {
        "",
        // As the store writes it: every kind of value data.
        hive(R"({"name": "", "values": [], "keys": [{"name": "Software", "values": [], "keys": [
            {"name": "VyGame", "values": [
                {"name": "InstallPath", "type": 1, "text": "D:\\Games\\雾港传说"},
                {"name": "Expand", "type": 2, "text": "%TEMP%\\x"},
                {"name": "Count", "type": 4, "dword": 4294967295},
                {"name": "Big", "type": 11, "qword": 18446744073709551615},
                {"name": "Multi", "type": 7, "hex": "610000006200000000000000"},
                {"name": "Odd", "type": 1, "hex": "610062"},
                {"name": "", "type": 3, "hex": "00ff07"},
                {"name": "Nul", "type": 1, "text": "a\u0000b"}],
             "keys": [{"name": "ZuInstaller", "values": [{"name": "DeviceId", "type": 1, "text": "abc"}],
                       "keys": []}]}]}]})"),
        // Two spellings of keys and of value names.
        hive(
            R"({"name": "", "values": [{"name": "v", "type": 4, "dword": 1}, {"name": "V", "type": 4, "dword": 2}],
            "keys": [
                {"name": "Game", "values": [{"name": "InstallPath", "type": 1, "text": "a"}],
                 "keys": [{"name": "Sub", "values": [], "keys": []}]},
                {"name": "GAME", "values": [{"name": "Other", "type": 1, "text": "b"},
                                            {"name": "installpath", "type": 1, "text": "c"}],
                 "keys": [{"name": "SUB", "values": [{"name": "x", "type": 3, "hex": ""}], "keys": []}]}]})"),
        // Numbers at the edges of their fields, then one past an edge each.
        R"({"format": "zu-registry", "version": 1, "generation": 4.0, "key": {"name": "", "values": [
            {"name": "a", "type": 4.0, "dword": 4294967295.0}, {"name": "b", "type": 11, "qword": 1.8e19},
            {"name": "c", "type": 4294967295, "hex": ""}], "keys": []}})",
        oneValue(R"("type": 5e9, "hex": "")"),
        oneValue(R"("type": -1, "hex": "")"),
        oneValue(R"("type": 1.5, "hex": "")"),
        oneValue(R"("type": 4, "dword": 4294967296)"),
        oneValue(R"("type": 4, "dword": 0.5)"),
        oneValue(R"("type": 11, "qword": 1.8e20)"),
        R"({"format": "zu-registry", "version": 1, "generation": 1e300, "key": {"name": "", "values": [],
            "keys": []}})",
        R"({"format": "zu-registry", "version": 1, "generation": 18446744073709551615, "key": {"name": "",
            "values": [], "keys": []}})",
        // Broken shapes.
        R"({"format": "other", "generation": 1, "key": {}})",
        R"({"format": "zu-registry", "generation": 1, "key": {"name": "", "values": {}, "keys": [5]}})",
        R"({"format": "zu-registry", "generation": 1, "key": {"name": 1, "values": [], "keys": []}})",
        "{ not json",
        // Nesting at the limit and one past it.
        nested(kRegistryMaxKeyDepth - 1),
        nested(kRegistryMaxKeyDepth),
    };
    corpus.tokens = {R"({"name": "k", "values": [], "keys": []})",
                     R"({"name": "K", "values": [], "keys": [)",
                     "]}",
                     R"({"name": "v", "type": 4, "dword": 1})",
                     R"("type": )",
                     R"("text": "t")",
                     R"("dword": )",
                     R"("qword": )",
                     R"("hex": "0a")",
                     R"("generation": )",
                     "5e9",
                     "1e300",
                     "-1",
                     "4.0",
                     "0.5",
                     "4294967296",
                     "18446744073709551616",
                     "\\u0000",
                     ",",
                     "[",
                     "]",
                     "{",
                     "}"};
    // The deep seeds stay whole when mutated.
    corpus.maxSize = 1u << 15;
    return corpus;
}
