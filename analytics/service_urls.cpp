/*
 * Builds the analytics endpoints: a base URL from an environment override, the test host or the
 * per-application production host, with fixed paths appended to it.
 */
#include "analytics/service_urls.h"

#include <cstdlib>

namespace zu::analytics {
namespace {

// Each application id has its own ingestion host; "%1" takes the id.
constexpr char kProductionPattern[] = "https://dc-%1.ingest.vygame.com";
constexpr char kTestBase[] = "https://ingest-test.vygame.com";

}  // namespace

std::string analyticsBaseUrl(bool isDebug, const std::string& dataAppIdText) {
    // An empty override counts as unset; trailing slashes are stripped so the appended paths do
    // not double them.
    if (const char* override = std::getenv(kAnalyticsUrlOverrideVariable); override && *override) {
        std::string base = override;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        return base;
    }
    if (isDebug)
        return kTestBase;
    std::string base = kProductionPattern;
    // Replaces the two-character placeholder with the id text.
    base.replace(base.find("%1"), 2, dataAppIdText);
    return base;
}

std::string analyticsUploadUrl(const std::string& baseUrl) {
    return baseUrl + "/pushData/mobile";
}

std::string analyticsServerTimeUrl(const std::string& baseUrl) {
    return baseUrl + "/getServerTime/java";
}

}  // namespace zu::analytics
