/*
 * Holds the plug-in's one configuration object: loadConfig finds the JSON resource, parses it
 * under a mutex and sets the loaded flag, after which each getter reads the parsed document
 * through text or integer without locking. A failed load leaves the document null and the flag
 * false, so every getter returns its empty value. resetForTesting clears both, so the next
 * loadConfig parses again.
 */
#include "installer/core/app_config.h"

#include "installer/core/log.h"
#include "installer/core/resources.h"
#include "installer/core/util.h"

namespace zu {

namespace {
constexpr int kConfigResourceId = 101;
}

AppConfig& AppConfig::instance() {
    // A function-local static is constructed once, on the first call, even when threads race to
    // it.
    static AppConfig config;
    return config;
}

bool AppConfig::loadConfig() {
    std::lock_guard<std::mutex> lock(m_loadMutex);
    // Calls after a successful load return true without looking at the resource again.
    if (m_loaded)
        return true;
    try {
        // The resource is looked up in the module that holds this code, so the plug-in finds it
        // under any file name.
        const auto resource = zu::installer::FindResource("JSON", kConfigResourceId);
        if (!resource) {
            ZU_LOG_ERROR << "Failed to find config.json resource";
            return false;
        }
        if (resource->empty()) {
            ZU_LOG_ERROR << "config.json resource is empty";
            return false;
        }
        try {
            // The arguments ask for no callback, exceptions on errors and no comments, so a
            // trailing comma or a // comment in the resource is a parse error.
            m_config = nlohmann::json::parse(resource->begin(), resource->end(), nullptr, true, false);
        } catch (const nlohmann::json::exception& e) {
            // m_config is set to null on every failure path, so the is_object checks in the
            // getters also reject it.
            m_config = nullptr;
            ZU_LOG_ERROR << "Failed to parse config.json: " << e.what();
            return false;
        }
        m_loaded = true;
        ZU_LOG_INFO << "Config loaded successfully";
        return true;
    } catch (const std::exception& e) {
        m_config = nullptr;
        ZU_LOG_ERROR << "Failed to load config: " << e.what();
        return false;
    }
}

void AppConfig::resetForTesting() {
    std::lock_guard<std::mutex> lock(m_loadMutex);
    m_config = nullptr;
    m_loaded = false;
}

std::string AppConfig::text(const char* key) const {
    if (!m_loaded || !m_config.is_object())
        return {};
    const auto it = m_config.find(key);
    // A non-string value, such as 5 or ["x"], gives "" just like a missing key.
    if (it == m_config.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::int32_t AppConfig::integer(const char* key) const {
    if (!m_loaded || !m_config.is_object())
        return 0;
    const auto it = m_config.find(key);
    if (it == m_config.end())
        return 0;
    // Unsigned and signed JSON integers are read separately; a floating value such as 20.0 or a
    // boolean matches neither and gives 0.
    if (it->is_number_unsigned())
        return static_cast<std::int32_t>(it->get<std::uint64_t>());
    if (it->is_number_integer())
        return static_cast<std::int32_t>(it->get<std::int64_t>());
    return 0;
}

std::wstring AppConfig::appName() const {
    return zu::util::Utf8ToWide(text("appName"));
}
std::string AppConfig::appNameEn() const {
    return text("appNameEn");
}
std::string AppConfig::clientName() const {
    return text("clientName");
}
std::string AppConfig::appVersion() const {
    return text("appVersion");
}
std::string AppConfig::packageName() const {
    return text("packageName");
}
std::int32_t AppConfig::spaceRequire() const {
    return integer("spaceRequire");
}
std::int32_t AppConfig::dataAppId() const {
    return integer("dataAppId");
}
std::string AppConfig::platformId() const {
    return text("platformId");
}
std::string AppConfig::channelId() const {
    return text("channelId");
}
std::string AppConfig::cochannelId() const {
    return text("cochannelId");
}
std::int32_t AppConfig::cbtVersion() const {
    return integer("cbtVersion");
}
std::int32_t AppConfig::dataEnv() const {
    return integer("dataEnv");
}
std::string AppConfig::protocolUrl() const {
    return text("protocolUrl");
}
std::string AppConfig::privacyUrl() const {
    return text("privacyUrl");
}

std::wstring AppConfig::overrideDialogMessages(const std::string& installing,
                                               const std::string& installed) const {
    if (!m_loaded || !m_config.is_object())
        return {};
    const auto outer = m_config.find("overrideDialogMessages");
    if (outer == m_config.end() || !outer->is_object())
        return {};
    // The lookup goes two levels deep, the installing edition first and then the installed one; a
    // level that is missing or of the wrong type gives an empty string.
    const auto byInstalling = outer->find(installing);
    if (byInstalling == outer->end() || !byInstalling->is_object())
        return {};
    const auto message = byInstalling->find(installed);
    if (message == byInstalling->end() || !message->is_string())
        return {};
    return zu::util::Utf8ToWide(message->get<std::string>());
}

}  // namespace zu
