#pragma once
// The plug-in's configuration: the JSON resource 101 compiled into the plug-in, loaded once at
// start-up and then only read. Every getter gives its empty value ("" or 0) when the configuration
// is not loaded, the key is missing or its JSON type differs (integers accept JSON integers only,
// strings JSON strings only).
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace zu {

class AppConfig {
public:
    // Returns the process's one configuration, made on first use. Any thread.
    static AppConfig& instance();

    // Loads the resource once; true when it is (or already was) loaded. Errors are logged.
    // No file I/O (the resource is in memory); call at start-up, before other threads read.
    bool loadConfig();
    bool isLoaded() const { return m_loaded; }

    // Getters: no I/O; any thread once loading is done.
    std::wstring appName() const;   // game title
    std::string appNameEn() const;  // install folder and uninstall key name
    std::string clientName() const;
    std::string appVersion() const;
    std::string packageName() const;
    std::int32_t spaceRequire() const;  // GiB
    std::int32_t dataAppId() const;
    std::string platformId() const;
    std::string channelId() const;
    std::string cochannelId() const;
    std::int32_t cbtVersion() const;
    std::int32_t dataEnv() const;
    std::string protocolUrl() const;
    std::string privacyUrl() const;
    // The warning before installing edition `installing` over edition `installed`; "" when the
    // configuration has none for that pair.
    std::wstring overrideDialogMessages(const std::string& installing, const std::string& installed) const;

    // Test seam: forgets the loaded document so loadConfig runs again.
    void resetForTesting();

private:
    AppConfig() = default;
    std::string text(const char* key) const;
    std::int32_t integer(const char* key) const;

    nlohmann::json m_config;
    bool m_loaded = false;
    std::mutex m_loadMutex;
};

}  // namespace zu
