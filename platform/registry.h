#pragma once
// Registry stand-in: the hives HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, each a tree of keys
// holding typed values, kept in one file per hive under a root folder. Key paths ("A\B\C") and
// value names match without regard to ASCII case; the spelling first written is kept for
// enumeration, and a file that holds two spellings of a key reads as one key with the values of
// both. Every write is one atomic commit under an flock-ed lock file (temp file, fsync,
// rename), so the launcher, the plug-in and the uninstaller may write at once and readers never
// see a torn file. Store files are never opened through a link at their name nor waited on as a
// FIFO. A damaged hive file (bytes that do not parse, or anything but a regular file at its name)
// reads as IoError; the first write sets it aside beside the store ("<hive file>.damaged", bytes
// kept, a warning logged) and starts a new hive, so the programs can store their values again.
// A hive file that cannot be read is never written over. An empty file is an empty hive.
// Qt-free. All members do file I/O and may be called on any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zu::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

// Keys nest at most this deep below the hive, as on Windows: writes below fail with InvalidPath,
// and a hive file nested deeper is damaged.
constexpr std::size_t kRegistryMaxKeyDepth = 512;

// The Windows type codes, so raw reads report what the system would.
enum class RegistryType : std::uint32_t {
    None = 0,
    String = 1,        // REG_SZ: UTF-16LE with a terminating NUL
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    Dword = 4,         // REG_DWORD, little-endian
    MultiString = 7,   // REG_MULTI_SZ: NUL-terminated strings, then one more NUL
    Qword = 11,        // REG_QWORD, little-endian
};

enum class RegistryStatus {
    Ok,
    NotFound,     // key or value missing
    MoreData,     // the value does not fit the caller's buffer
    InvalidPath,  // empty key path where a key is required, or a key nested too deep
    IoError,      // the store cannot be read or written (also: a read of a damaged hive file);
                  // a write leaves errno telling why (ENOSPC when the store's disk is full)
};

struct RegistryValue {
    std::string name;  // UTF-8
    RegistryType type = RegistryType::None;
    std::vector<std::uint8_t> data;
};

// A read into a caller buffer of a fixed size, as RegQueryValueEx does it: MoreData when the
// value is larger (requiredSize tells how large), data holds the bytes only on Ok.
struct RegistryRead {
    RegistryStatus status = RegistryStatus::NotFound;
    RegistryType type = RegistryType::None;
    std::vector<std::uint8_t> data;
    std::size_t requiredSize = 0;
};

// A key and everything below it, values in the order first written, subkeys by folded name.
struct RegistryKeyTree {
    std::string name;
    std::vector<RegistryValue> values;
    std::vector<RegistryKeyTree> subkeys;
};

// One change of a batch (Registry::apply). Paths are relative to the hive.
struct RegistryEdit {
    // DeleteKeyIfEmpty removes the key only when it holds neither values nor subkeys.
    enum class Kind { SetValue, DeleteValue, DeleteKeyTree, DeleteKeyIfEmpty };
    Kind kind = Kind::SetValue;
    std::string keyPath;
    RegistryValue value;  // SetValue: the value; DeleteValue: only its name counts
};

// Where the store's warnings go (a damaged hive file set aside): standard error until a program
// names its log; nullptr goes back to that. Any thread.
using RegistryWarningSink = void (*)(const std::string& message);
void setRegistryWarningSink(RegistryWarningSink sink);

// Modification time given to the change stamp for a hive generation: distinct per generation at
// millisecond precision, so caches that compare size and time notice every commit. Pure.
struct RegistryStampTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};
RegistryStampTime registryStampTime(std::uint64_t generation);

// One store. Cheap to copy: it is only the root folder (parsed hives are cached process-wide by
// file content). Tests pass their own root; production code uses fromEnvironment().
class Registry {
public:
    explicit Registry(std::filesystem::path root);

    // The store of this environment: $ZU_REGISTRY_ROOT, else $XDG_CONFIG_HOME/zu-registry, else
    // $HOME/.config/zu-registry. Reads the environment only; any thread.
    static Registry fromEnvironment();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path hiveFile(RegistryHive hive) const;
    // File whose modification time moves with every commit of the hive (never empty once written).
    std::filesystem::path changeStampFile(RegistryHive hive) const;
    // Creates the change stamp (one byte, the time of the current generation) if it is missing or
    // anything but a regular file stands at its name, whether or not the hive can be read.
    bool ensureChangeStamp(RegistryHive hive) const;

    // Creates the key and its missing parents. Ok also when it exists.
    RegistryStatus createKey(RegistryHive hive, const std::string& keyPath) const;
    bool keyExists(RegistryHive hive, const std::string& keyPath) const;
    // Subkey names (first spelling), sorted without regard to case; nullopt when the key is missing.
    std::optional<std::vector<std::string>> subkeyNames(RegistryHive hive, const std::string& keyPath) const;
    // Values in the order first written; nullopt when the key is missing.
    std::optional<std::vector<RegistryValue>> values(RegistryHive hive, const std::string& keyPath) const;
    std::optional<RegistryKeyTree> readTree(RegistryHive hive, const std::string& keyPath) const;

    // Sets a value, creating the key and its parents. An existing value keeps its spelling.
    RegistryStatus setValue(RegistryHive hive, const std::string& keyPath, const RegistryValue& value) const;
    RegistryStatus deleteValue(RegistryHive hive, const std::string& keyPath, const std::string& name) const;
    // Deletes the key with all its subkeys and values; the hive root cannot be deleted.
    RegistryStatus deleteKeyTree(RegistryHive hive, const std::string& keyPath) const;
    // Applies the edits in order as one commit. Deletions of missing things are skipped. On Ok,
    // *generation (when given) receives the hive's generation after the commit.
    RegistryStatus apply(RegistryHive hive, const std::vector<RegistryEdit>& edits,
                         std::uint64_t* generation = nullptr) const;

    // The value whatever its type, read into a buffer of bufferSize bytes.
    RegistryRead queryValue(RegistryHive hive, const std::string& keyPath, const std::string& name,
                            std::size_t bufferSize) const;
    std::optional<RegistryValue> readValue(RegistryHive hive, const std::string& keyPath,
                                           const std::string& name) const;

    // Typed access. Writers return Ok or IoError; readers give nullopt when the key or value is
    // missing or the value has another type (a DWORD read of a string fails).
    RegistryStatus setString(RegistryHive hive, const std::string& keyPath, const std::string& name,
                             const std::string& utf8) const;
    RegistryStatus setDword(RegistryHive hive, const std::string& keyPath, const std::string& name,
                            std::uint32_t value) const;
    RegistryStatus setQword(RegistryHive hive, const std::string& keyPath, const std::string& name,
                            std::uint64_t value) const;
    RegistryStatus setBinary(RegistryHive hive, const std::string& keyPath, const std::string& name,
                             const std::vector<std::uint8_t>& bytes) const;
    RegistryStatus setMultiString(RegistryHive hive, const std::string& keyPath, const std::string& name,
                                  const std::vector<std::string>& utf8) const;
    // REG_SZ or REG_EXPAND_SZ, up to the first NUL.
    std::optional<std::string> readString(RegistryHive hive, const std::string& keyPath,
                                          const std::string& name) const;
    std::optional<std::uint32_t> readDword(RegistryHive hive, const std::string& keyPath,
                                           const std::string& name) const;
    std::optional<std::uint64_t> readQword(RegistryHive hive, const std::string& keyPath,
                                           const std::string& name) const;
    std::optional<std::vector<std::string>> readMultiString(RegistryHive hive, const std::string& keyPath,
                                                            const std::string& name) const;

private:
    std::filesystem::path root_;
};

// Value data encodings (pure, any thread).
std::vector<std::uint8_t> registryStringData(const std::string& utf8);  // UTF-16LE + NUL
// Text of REG_SZ-style data up to the first NUL (an odd trailing byte is ignored).
std::string registryStringFromData(const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> registryMultiStringData(const std::vector<std::string>& utf8);
std::vector<std::string> registryMultiStringFromData(const std::vector<std::uint8_t>& data);

// "HKEY_CURRENT_USER" / "HKEY_LOCAL_MACHINE" (any case) to a hive, and back.
std::optional<RegistryHive> registryHiveFromName(const std::string& name);
const char* registryHiveName(RegistryHive hive);

}  // namespace zu::platform
