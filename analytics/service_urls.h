#pragma once
// Where the analytics service lives. Pure apart from reading one environment variable; any thread.
#include <string>

namespace zu::analytics {

// Test builds only: when set, this base URL replaces both compiled-in hosts, so tests and the
// demo can point every deliverable at the local analytics server.
constexpr char kAnalyticsUrlOverrideVariable[] = "ZU_ANALYTICS_URL_OVERRIDE";

// Returns the base URL (origin, no trailing "/"): the test host when `isDebug`, else the
// production host with `dataAppIdText` in its name; the override variable wins over both.
std::string analyticsBaseUrl(bool isDebug, const std::string& dataAppIdText);

// Returns base + "/pushData/mobile".
std::string analyticsUploadUrl(const std::string& baseUrl);
// Returns base + "/getServerTime/java".
std::string analyticsServerTimeUrl(const std::string& baseUrl);

}  // namespace zu::analytics
