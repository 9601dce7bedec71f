#include "zu/testing/sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zu::testing {
namespace {
std::string g_dir;

void setDir(const char* var, const std::filesystem::path& p) {
    std::filesystem::create_directories(p);
    ::setenv(var, p.c_str(), 1);
}
}  // namespace

std::string enterSandbox() {
    const char* base = std::getenv("ZU_SANDBOX_BASE");
    if (!base || !*base)
        base = std::getenv("TMPDIR");
    if (!base || !*base)
        base = "/tmp";
    std::string templ = std::string(base) + "/zu-test-XXXXXX";
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed for " + templ);
    g_dir = templ;
    const std::filesystem::path root(g_dir);
    setDir("HOME", root / "home");
    setDir("XDG_CONFIG_HOME", root / "home/.config");
    setDir("XDG_DATA_HOME", root / "home/.local/share");
    setDir("XDG_CACHE_HOME", root / "home/.cache");
    setDir("XDG_STATE_HOME", root / "home/.local/state");
    setDir("XDG_RUNTIME_DIR", root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setDir("TMPDIR", root / "tmp");
    setDir("ZU_REGISTRY_ROOT", root / "registry");
    ::setenv("ZU_SANDBOX_DIR", g_dir.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No test may reach a configured production analytics host: default to a refusing port.
    ::setenv("ZU_ANALYTICS_URL_OVERRIDE", "http://127.0.0.1:1", 0);
    return g_dir;
}

const std::string& sandboxDir() {
    return g_dir;
}

void leaveSandbox() {
    if (g_dir.empty() || std::getenv("ZU_KEEP_SANDBOX"))
        return;
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

}  // namespace zu::testing
