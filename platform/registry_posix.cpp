#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "platform/json_number.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zu::platform {
namespace {

using Json = nlohmann::json;

struct Node {
    std::string name;
    std::vector<RegistryValue> values;
    std::map<std::string, std::unique_ptr<Node>> children;  // by folded name: enumeration order
};

struct Hive {
    std::uint64_t generation = 0;
    std::unique_ptr<Node> root = std::make_unique<Node>();
};

std::unique_ptr<Node> cloneNode(const Node& node) {
    auto copy = std::make_unique<Node>();
    copy->name = node.name;
    copy->values = node.values;
    for (const auto& [key, child] : node.children)
        copy->children.emplace(key, cloneNode(*child));
    return copy;
}

// Key path components; empty components (doubled or trailing separators) are ignored.
std::vector<std::string> splitKeyPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(std::move(part));
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

const Node* findNode(const Node& root, const std::string& path) {
    const Node* node = &root;
    for (const auto& part : splitKeyPath(path)) {
        auto it = node->children.find(asciiLower(part));
        if (it == node->children.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

Node* findNode(Node& root, const std::string& path) {
    return const_cast<Node*>(findNode(static_cast<const Node&>(root), path));
}

// Creates the key and its missing parents; nullptr when the path is deeper than a key may nest.
Node* createNode(Node& root, const std::string& path) {
    const auto parts = splitKeyPath(path);
    if (parts.size() > kRegistryMaxKeyDepth)
        return nullptr;
    Node* node = &root;
    for (const auto& part : parts) {
        auto& slot = node->children[asciiLower(part)];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = part;
        }
        node = slot.get();
    }
    return node;
}

std::vector<RegistryValue>::iterator findValue(Node& node, const std::string& name) {
    const std::string folded = asciiLower(name);
    return std::find_if(node.values.begin(), node.values.end(),
                        [&](const RegistryValue& v) { return asciiLower(v.name) == folded; });
}

const RegistryValue* findValue(const Node& node, const std::string& name) {
    auto it = findValue(const_cast<Node&>(node), name);
    return it == node.values.end() ? nullptr : &*it;
}

// ---- file format: JSON, strings readable where the data allows it -----------------------------

std::string toHex(const std::vector<std::uint8_t>& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> fromHex(const std::string& hex) {
    if (hex.size() % 2)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::uint64_t littleEndian(const std::vector<std::uint8_t>& data) {
    std::uint64_t v = 0;
    for (size_t i = data.size(); i-- > 0;)
        v = v << 8 | data[i];
    return v;
}

std::vector<std::uint8_t> littleEndianBytes(std::uint64_t v, size_t size) {
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
    return out;
}

Json valueToJson(const RegistryValue& value) {
    Json j{{"name", value.name}, {"type", static_cast<std::uint32_t>(value.type)}};
    const bool stringType = value.type == RegistryType::String || value.type == RegistryType::ExpandString;
    if (stringType) {
        const std::string text = registryStringFromData(value.data);
        if (registryStringData(text) == value.data) {
            j["text"] = text;
            return j;
        }
    }
    if (value.type == RegistryType::Dword && value.data.size() == 4) {
        j["dword"] = littleEndian(value.data);
    } else if (value.type == RegistryType::Qword && value.data.size() == 8) {
        j["qword"] = littleEndian(value.data);
    } else {
        j["hex"] = toHex(value.data);
    }
    return j;
}

RegistryValue valueFromJson(const Json& j) {
    RegistryValue value;
    value.name = j.at("name").get<std::string>();
    value.type = static_cast<RegistryType>(wholeJsonField<std::uint32_t>(j, "type"));
    if (j.contains("text")) {
        value.data = registryStringData(j["text"].get<std::string>());
    } else if (j.contains("dword")) {
        value.data = littleEndianBytes(wholeJsonField<std::uint32_t>(j, "dword"), 4);
    } else if (j.contains("qword")) {
        value.data = littleEndianBytes(wholeJsonField<std::uint64_t>(j, "qword"), 8);
    } else {
        auto bytes = fromHex(j.at("hex").get<std::string>());
        if (!bytes)
            throw std::runtime_error("bad hex");
        value.data = std::move(*bytes);
    }
    return value;
}

Json nodeToJson(const Node& node) {
    Json values = Json::array();
    for (const auto& v : node.values)
        values.push_back(valueToJson(v));
    Json keys = Json::array();
    for (const auto& [folded, child] : node.children)
        keys.push_back(nodeToJson(*child));
    return Json{{"name", node.name}, {"values", std::move(values)}, {"keys", std::move(keys)}};
}

// Adds the values whose name (without case) the key lacks yet: of two spellings in a file, the
// first is the one readers always saw.
void addNewValues(Node& node, std::vector<RegistryValue>&& values) {
    std::set<std::string> names;
    for (const auto& v : node.values)
        names.insert(asciiLower(v.name));
    for (auto& v : values) {
        if (names.insert(asciiLower(v.name)).second)
            node.values.push_back(std::move(v));
    }
}

// Adds a subkey read from a file. Key names match without case, so a spelling met before takes
// in the values and subkeys of this one and keeps its name.
void addSubkey(Node& parent, std::unique_ptr<Node> child) {
    auto& slot = parent.children[asciiLower(child->name)];
    if (!slot) {
        slot = std::move(child);
        return;
    }
    addNewValues(*slot, std::move(child->values));
    for (auto& [folded, grandchild] : child->children)
        addSubkey(*slot, std::move(grandchild));
}

// Deeper nesting than any key path the store accepts marks a damaged file; the limit also keeps
// this recursion, and every later walk of the tree, far from the end of the stack.
std::unique_ptr<Node> nodeFromJson(const Json& j, std::size_t depth) {
    if (depth > kRegistryMaxKeyDepth)
        throw std::runtime_error("keys nested too deep");
    auto node = std::make_unique<Node>();
    node->name = j.at("name").get<std::string>();
    std::vector<RegistryValue> values;
    for (const auto& v : j.at("values"))
        values.push_back(valueFromJson(v));
    addNewValues(*node, std::move(values));
    for (const auto& k : j.at("keys"))
        addSubkey(*node, nodeFromJson(k, depth + 1));
    return node;
}

std::string serialize(const Hive& hive) {
    Json j{{"format", "zu-registry"},
           {"version", 1},
           {"generation", hive.generation},
           {"key", nodeToJson(*hive.root)}};
    return j.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Hive> parse(const std::string& bytes) {
    if (bytes.empty())
        return Hive{};
    try {
        // Every key level is two JSON levels (the key and its "keys" array). Stopping a few levels
        // past the deepest file the store writes keeps a deeply nested one from being built at all,
        // so a damaged file costs every read little.
        constexpr int kMaxJsonDepth = 2 * static_cast<int>(kRegistryMaxKeyDepth) + 8;
        const Json j = Json::parse(bytes, [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxJsonDepth)
                throw std::runtime_error("nested too deep");
            return true;
        });
        if (j.at("format").get<std::string>() != "zu-registry")
            return std::nullopt;
        Hive hive;
        hive.generation = wholeJsonField<std::uint64_t>(j, "generation");
        hive.root = nodeFromJson(j.at("key"), 0);
        return hive;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- files ------------------------------------------------------------------------------------

// Why a store file did not open.
enum class OpenFailure {
    None,
    Missing,
    NotRegular,  // a link, FIFO, folder or socket stands at its name: a damaged store
    Error,
};

// Opens a file of the store only when a regular file stands at its name: never through a link
// planted there, and without waiting on a FIFO (which would hang every program of the store).
UniqueFd openStoreFile(const std::filesystem::path& path, int flags, OpenFailure& failure) {
    UniqueFd fd = openRegularFile(path, flags);
    if (fd)
        failure = OpenFailure::None;
    else if (errno == ENOENT || errno == ENOTDIR)
        failure = OpenFailure::Missing;
    else if (errno == ELOOP || errno == ENXIO || errno == EISDIR)
        failure = OpenFailure::NotRegular;
    else
        failure = OpenFailure::Error;
    return fd;
}

// Whole file; "" when it does not exist; nullopt when it cannot be read, with *notRegular (when
// given) telling whether that is because no regular file stands at its name.
std::optional<std::string> readStoreFile(const std::filesystem::path& path, bool* notRegular = nullptr) {
    OpenFailure failure;
    UniqueFd fd = openStoreFile(path, O_RDONLY, failure);
    if (notRegular)
        *notRegular = failure == OpenFailure::NotRegular;
    if (failure == OpenFailure::Missing)
        return std::string();
    if (!fd)
        return std::nullopt;
    return readAll(fd.get());
}

// Parsed hives shared by every Registry of the process, keyed by file and checked against the
// file's bytes: comparing bytes is exact where inode or time stamps can repeat.
struct CachedHive {
    std::string bytes;
    std::shared_ptr<const Hive> hive;
};
std::mutex g_cacheMutex;
std::map<std::string, CachedHive>& cache() {
    static auto* c = new std::map<std::string, CachedHive>();  // never destroyed: usable at exit
    return *c;
}

// The hive of the file; nullptr when it cannot be read or is damaged (*damaged, when given, tells
// which: bytes that do not parse, or no regular file at its name).
std::shared_ptr<const Hive> loadHive(const std::filesystem::path& file, bool* damaged = nullptr) {
    auto bytes = readStoreFile(file, damaged);
    if (!bytes)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = cache().find(file.string());
        if (it != cache().end() && it->second.bytes == *bytes)
            return it->second.hive;
    }
    auto parsed = parse(*bytes);
    if (!parsed) {
        if (damaged)
            *damaged = true;
        return nullptr;
    }
    auto hive = std::make_shared<const Hive>(std::move(*parsed));
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    cache()[file.string()] = CachedHive{std::move(*bytes), hive};
    return hive;
}

void remember(const std::filesystem::path& file, std::string bytes, std::shared_ptr<const Hive> hive) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    cache()[file.string()] = CachedHive{std::move(bytes), std::move(hive)};
}

// Sets the stamp's time to that of the generation; with onlyIfNew, leaves an existing stamp alone.
bool touchStamp(const std::filesystem::path& stamp, std::uint64_t generation, bool onlyIfNew) {
    OpenFailure failure;
    UniqueFd fd = openStoreFile(stamp, O_WRONLY | O_CREAT, failure);
    if (failure == OpenFailure::NotRegular) {
        // A link or FIFO at the stamp's name goes (unlink removes the name, never a link's
        // target) and a new stamp takes its place.
        ::unlink(stamp.c_str());
        fd = openStoreFile(stamp, O_WRONLY | O_CREAT, failure);
    }
    if (!fd)
        return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return false;
    if (onlyIfNew && st.st_size > 0)
        return true;
    // Readers skip an empty file, so the stamp always holds one byte.
    if (st.st_size == 0 && writeAll(fd.get(), "s", 1) != 0)
        return false;
    const RegistryStampTime t = registryStampTime(generation);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {t.seconds, static_cast<long>(t.nanoseconds)}};
    return ::futimens(fd.get(), times) == 0;
}

void warnOnStandardError(const std::string& message) {
    std::fprintf(stderr, "warning: %s\n", message.c_str());
}
std::atomic<RegistryWarningSink> g_warningSink{warnOnStandardError};

// The generation the change stamp's time stands for; 0 when there is no stamp.
std::uint64_t stampGeneration(const std::filesystem::path& stamp) {
    struct stat st {};
    const RegistryStampTime base = registryStampTime(0);
    if (::lstat(stamp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtim.tv_sec < base.seconds)
        return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec - base.seconds) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 1000000);
}

// Moves a damaged hive file (bytes that do not parse, or no regular file at its name) out of the
// way, under the lock, to the first free name "<file>.damaged", "<file>.damaged-2", ... beside
// it: what it held is kept for whoever wants it, and the store starts anew. False when it could
// not be moved (it stays).
bool setAsideDamaged(const std::filesystem::path& file) {
    for (int n = 1; n < 1000; ++n) {
        const std::string aside = file.string() + ".damaged" + (n == 1 ? "" : "-" + std::to_string(n));
        // Never over an earlier set-aside; the rename moves a link or FIFO itself, never opening it.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            g_warningSink.load()("registry: the damaged store file " + file.string() + " was set aside as " +
                                 aside + "; a new one is started");
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Result of a mutation: the status to report and whether anything changed.
struct Mutation {
    RegistryStatus status = RegistryStatus::Ok;
    bool changed = false;
};

using Mutator = std::function<Mutation(Node& root)>;

// A store operation that failed, with errno telling why (ENOSPC for a full disk) whatever the
// clean-up after the failure did to it.
RegistryStatus ioError(int error) {
    errno = error != 0 ? error : EIO;
    return RegistryStatus::IoError;
}

RegistryStatus commit(const Registry& registry, RegistryHive which, const Mutator& mutate,
                      std::uint64_t* generationOut) {
    std::error_code ec;
    std::filesystem::create_directories(registry.root(), ec);
    if (ec)
        return ioError(ec.value());
    const auto base = registry.root() / registryHiveName(which);
    const std::filesystem::path file = registry.hiveFile(which);

    OpenFailure failure;
    UniqueFd lock = openStoreFile(base.string() + ".lock", O_RDWR | O_CREAT, failure);
    if (!lock)
        return ioError(errno);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return ioError(errno);
    }
    bool damaged = false;
    auto current = loadHive(file, &damaged);
    if (!current) {
        const int error = errno;
        // A file that cannot be read is never written over; a damaged one would keep every
        // program from storing anything, so it makes way for a new store.
        if (!damaged)
            return ioError(error);
        if (!setAsideDamaged(file))
            return ioError(errno);
        auto fresh = std::make_shared<Hive>();
        // The new generations go on from the stamp's, so caches that compare it see each commit.
        fresh->generation = stampGeneration(registry.changeStampFile(which));
        current = std::move(fresh);
    }
    auto next = std::make_shared<Hive>();
    next->generation = current->generation;
    next->root = cloneNode(*current->root);
    const Mutation m = mutate(*next->root);
    if (m.status != RegistryStatus::Ok || !m.changed) {
        if (generationOut)
            *generationOut = current->generation;
        return m.status;
    }
    ++next->generation;
    std::string bytes = serialize(*next);

    const std::string temp = base.string() + ".tmp";
    {
        // Whatever an earlier crash or anyone else left at the temp name goes first: the new
        // file is always one of our own, never written through a link.
        UniqueFd out = createFreshFile(temp);
        if (!out)
            return ioError(errno);
        if (const int error = writeDurably(std::move(out), bytes)) {
            ::unlink(temp.c_str());
            return ioError(error);
        }
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return ioError(error);
    }
    remember(file, std::move(bytes), next);
    // Still under the lock, so stamps move in generation order.
    touchStamp(registry.changeStampFile(which), next->generation, false);
    if (generationOut)
        *generationOut = next->generation;
    return RegistryStatus::Ok;
}

Mutation setValueIn(Node& root, const std::string& keyPath, const RegistryValue& value) {
    Node* node = createNode(root, keyPath);
    if (!node)
        return {RegistryStatus::InvalidPath, false};
    auto it = findValue(*node, value.name);
    if (it == node->values.end()) {
        node->values.push_back(value);
    } else {
        if (it->type == value.type && it->data == value.data)
            return {RegistryStatus::Ok, false};
        it->type = value.type;
        it->data = value.data;
    }
    return {RegistryStatus::Ok, true};
}

Mutation deleteValueIn(Node& root, const std::string& keyPath, const std::string& name) {
    Node* node = findNode(root, keyPath);
    if (!node)
        return {RegistryStatus::NotFound, false};
    auto it = findValue(*node, name);
    if (it == node->values.end())
        return {RegistryStatus::NotFound, false};
    node->values.erase(it);
    return {RegistryStatus::Ok, true};
}

Mutation deleteTreeIn(Node& root, const std::string& keyPath) {
    auto parts = splitKeyPath(keyPath);
    if (parts.empty())
        return {RegistryStatus::InvalidPath, false};
    const std::string last = asciiLower(parts.back());
    parts.pop_back();
    Node* parent = &root;
    for (const auto& part : parts) {
        auto it = parent->children.find(asciiLower(part));
        if (it == parent->children.end())
            return {RegistryStatus::NotFound, false};
        parent = it->second.get();
    }
    if (parent->children.erase(last) == 0)
        return {RegistryStatus::NotFound, false};
    return {RegistryStatus::Ok, true};
}

RegistryKeyTree toTree(const Node& node) {
    RegistryKeyTree tree{node.name, node.values, {}};
    for (const auto& [folded, child] : node.children)
        tree.subkeys.push_back(toTree(*child));
    return tree;
}

const char* envOrNull(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

void setRegistryWarningSink(RegistryWarningSink sink) {
    g_warningSink = sink ? sink : warnOnStandardError;
}

RegistryStampTime registryStampTime(std::uint64_t generation) {
    // A fixed base in the past keeps the times valid for every file system.
    constexpr std::int64_t kBaseSeconds = 1000000000;
    return {kBaseSeconds + static_cast<std::int64_t>(generation / 1000),
            static_cast<std::int64_t>(generation % 1000) * 1000000};
}

std::optional<RegistryHive> registryHiveFromName(const std::string& name) {
    const std::string folded = asciiLower(name);
    if (folded == "hkey_current_user")
        return RegistryHive::CurrentUser;
    if (folded == "hkey_local_machine")
        return RegistryHive::LocalMachine;
    return std::nullopt;
}

const char* registryHiveName(RegistryHive hive) {
    return hive == RegistryHive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::vector<std::uint8_t> registryStringData(const std::string& utf8) {
    const std::u16string units = utf8ToUtf16(utf8);
    std::vector<std::uint8_t> out;
    out.reserve((units.size() + 1) * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::string registryStringFromData(const std::vector<std::uint8_t>& data) {
    std::u16string units;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (u == 0)
            break;
        units.push_back(u);
    }
    return utf16ToUtf8(units);
}

std::vector<std::uint8_t> registryMultiStringData(const std::vector<std::string>& utf8) {
    std::vector<std::uint8_t> out;
    for (const auto& s : utf8) {
        auto part = registryStringData(s);
        out.insert(out.end(), part.begin(), part.end());
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<std::string> registryMultiStringFromData(const std::vector<std::uint8_t>& data) {
    std::vector<std::string> out;
    std::u16string current;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (u != 0) {
            current.push_back(u);
            continue;
        }
        if (current.empty())
            break;  // the empty string ends the list
        out.push_back(utf16ToUtf8(current));
        current.clear();
    }
    if (!current.empty())
        out.push_back(utf16ToUtf8(current));
    return out;
}

Registry::Registry(std::filesystem::path root) : root_(std::move(root)) {}

Registry Registry::fromEnvironment() {
    std::filesystem::path root;
    if (const char* set = envOrNull("ZU_REGISTRY_ROOT")) {
        root = set;
    } else if (const char* config = envOrNull("XDG_CONFIG_HOME")) {
        root = std::filesystem::path(config) / "zu-registry";
    } else {
        const char* home = envOrNull("HOME");
        root = std::filesystem::path(home ? home : ".") / ".config" / "zu-registry";
    }
    // Absolute, so a later change of the working folder cannot move the store.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    return Registry(ec ? root : absolute.lexically_normal());
}

std::filesystem::path Registry::hiveFile(RegistryHive hive) const {
    return root_ / (std::string(registryHiveName(hive)) + ".json");
}

std::filesystem::path Registry::changeStampFile(RegistryHive hive) const {
    return root_ / (std::string(registryHiveName(hive)) + ".stamp");
}

bool Registry::ensureChangeStamp(RegistryHive hive) const {
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    if (ec)
        return false;
    // Settings readers open the stamp themselves, blocking: whatever stands at its name that is
    // no regular file gives way to a stamp also while the hive cannot be read, at the generation
    // the first write after a set-aside goes on from.
    const auto current = loadHive(hiveFile(hive));
    const std::filesystem::path stamp = changeStampFile(hive);
    return touchStamp(stamp, current ? current->generation : stampGeneration(stamp), true);
}

RegistryStatus Registry::createKey(RegistryHive hive, const std::string& keyPath) const {
    if (splitKeyPath(keyPath).empty())
        return RegistryStatus::InvalidPath;
    return commit(
        *this, hive,
        [&](Node& root) {
            const bool existed = findNode(root, keyPath) != nullptr;
            if (!createNode(root, keyPath))
                return Mutation{RegistryStatus::InvalidPath, false};
            return Mutation{RegistryStatus::Ok, !existed};
        },
        nullptr);
}

bool Registry::keyExists(RegistryHive hive, const std::string& keyPath) const {
    auto h = loadHive(hiveFile(hive));
    return h && findNode(*h->root, keyPath);
}

std::optional<std::vector<std::string>> Registry::subkeyNames(RegistryHive hive,
                                                              const std::string& keyPath) const {
    auto h = loadHive(hiveFile(hive));
    const Node* node = h ? findNode(*h->root, keyPath) : nullptr;
    if (!node)
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [folded, child] : node->children)
        names.push_back(child->name);
    return names;
}

std::optional<std::vector<RegistryValue>> Registry::values(RegistryHive hive,
                                                           const std::string& keyPath) const {
    auto h = loadHive(hiveFile(hive));
    const Node* node = h ? findNode(*h->root, keyPath) : nullptr;
    if (!node)
        return std::nullopt;
    return node->values;
}

std::optional<RegistryKeyTree> Registry::readTree(RegistryHive hive, const std::string& keyPath) const {
    auto h = loadHive(hiveFile(hive));
    const Node* node = h ? findNode(*h->root, keyPath) : nullptr;
    if (!node)
        return std::nullopt;
    return toTree(*node);
}

RegistryStatus Registry::setValue(RegistryHive hive, const std::string& keyPath,
                                  const RegistryValue& value) const {
    return commit(
        *this, hive, [&](Node& root) { return setValueIn(root, keyPath, value); }, nullptr);
}

RegistryStatus Registry::deleteValue(RegistryHive hive, const std::string& keyPath,
                                     const std::string& name) const {
    return commit(
        *this, hive, [&](Node& root) { return deleteValueIn(root, keyPath, name); }, nullptr);
}

RegistryStatus Registry::deleteKeyTree(RegistryHive hive, const std::string& keyPath) const {
    if (splitKeyPath(keyPath).empty())
        return RegistryStatus::InvalidPath;
    return commit(
        *this, hive, [&](Node& root) { return deleteTreeIn(root, keyPath); }, nullptr);
}

RegistryStatus Registry::apply(RegistryHive hive, const std::vector<RegistryEdit>& edits,
                               std::uint64_t* generation) const {
    return commit(
        *this, hive,
        [&](Node& root) {
            Mutation total{RegistryStatus::Ok, false};
            for (const auto& edit : edits) {
                Mutation m;
                switch (edit.kind) {
                    case RegistryEdit::Kind::SetValue:
                        m = setValueIn(root, edit.keyPath, edit.value);
                        break;
                    case RegistryEdit::Kind::DeleteValue:
                        m = deleteValueIn(root, edit.keyPath, edit.value.name);
                        break;
                    case RegistryEdit::Kind::DeleteKeyTree:
                        m = deleteTreeIn(root, edit.keyPath);
                        break;
                    case RegistryEdit::Kind::DeleteKeyIfEmpty: {
                        const Node* node = findNode(root, edit.keyPath);
                        if (node && node != &root && node->values.empty() && node->children.empty())
                            m = deleteTreeIn(root, edit.keyPath);
                        break;
                    }
                }
                if (m.status == RegistryStatus::InvalidPath)
                    return m;  // the whole batch fails
                total.changed = total.changed || m.changed;
            }
            return total;
        },
        generation);
}

RegistryRead Registry::queryValue(RegistryHive hive, const std::string& keyPath, const std::string& name,
                                  std::size_t bufferSize) const {
    RegistryRead result;
    auto h = loadHive(hiveFile(hive));
    if (!h) {
        result.status = RegistryStatus::IoError;
        return result;
    }
    const Node* node = findNode(*h->root, keyPath);
    const RegistryValue* value = node ? findValue(*node, name) : nullptr;
    if (!value)
        return result;
    result.type = value->type;
    result.requiredSize = value->data.size();
    if (value->data.size() > bufferSize) {
        result.status = RegistryStatus::MoreData;
        return result;
    }
    result.status = RegistryStatus::Ok;
    result.data = value->data;
    return result;
}

std::optional<RegistryValue> Registry::readValue(RegistryHive hive, const std::string& keyPath,
                                                 const std::string& name) const {
    auto h = loadHive(hiveFile(hive));
    const Node* node = h ? findNode(*h->root, keyPath) : nullptr;
    const RegistryValue* value = node ? findValue(*node, name) : nullptr;
    if (!value)
        return std::nullopt;
    return *value;
}

RegistryStatus Registry::setString(RegistryHive hive, const std::string& keyPath, const std::string& name,
                                   const std::string& utf8) const {
    return setValue(hive, keyPath, {name, RegistryType::String, registryStringData(utf8)});
}

RegistryStatus Registry::setDword(RegistryHive hive, const std::string& keyPath, const std::string& name,
                                  std::uint32_t value) const {
    return setValue(hive, keyPath, {name, RegistryType::Dword, littleEndianBytes(value, 4)});
}

RegistryStatus Registry::setQword(RegistryHive hive, const std::string& keyPath, const std::string& name,
                                  std::uint64_t value) const {
    return setValue(hive, keyPath, {name, RegistryType::Qword, littleEndianBytes(value, 8)});
}

RegistryStatus Registry::setBinary(RegistryHive hive, const std::string& keyPath, const std::string& name,
                                   const std::vector<std::uint8_t>& bytes) const {
    return setValue(hive, keyPath, {name, RegistryType::Binary, bytes});
}

RegistryStatus Registry::setMultiString(RegistryHive hive, const std::string& keyPath,
                                        const std::string& name, const std::vector<std::string>& utf8) const {
    return setValue(hive, keyPath, {name, RegistryType::MultiString, registryMultiStringData(utf8)});
}

std::optional<std::string> Registry::readString(RegistryHive hive, const std::string& keyPath,
                                                const std::string& name) const {
    auto v = readValue(hive, keyPath, name);
    if (!v || (v->type != RegistryType::String && v->type != RegistryType::ExpandString))
        return std::nullopt;
    return registryStringFromData(v->data);
}

std::optional<std::uint32_t> Registry::readDword(RegistryHive hive, const std::string& keyPath,
                                                 const std::string& name) const {
    auto v = readValue(hive, keyPath, name);
    if (!v || v->type != RegistryType::Dword || v->data.size() != 4)
        return std::nullopt;
    return static_cast<std::uint32_t>(littleEndian(v->data));
}

std::optional<std::uint64_t> Registry::readQword(RegistryHive hive, const std::string& keyPath,
                                                 const std::string& name) const {
    auto v = readValue(hive, keyPath, name);
    if (!v || v->type != RegistryType::Qword || v->data.size() != 8)
        return std::nullopt;
    return littleEndian(v->data);
}

std::optional<std::vector<std::string>> Registry::readMultiString(RegistryHive hive,
                                                                  const std::string& keyPath,
                                                                  const std::string& name) const {
    auto v = readValue(hive, keyPath, name);
    if (!v || v->type != RegistryType::MultiString)
        return std::nullopt;
    return registryMultiStringFromData(v->data);
}

}  // namespace zu::platform
