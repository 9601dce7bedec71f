/*
 * Keeps two folders: the process's sandbox in g_dir, made by enterSandbox, and the running case's
 * in g_case, made inside g_dir by the CaseSandboxes listener. makeSandbox creates a folder and
 * points the user and temp variables into it. The listener snapshots the environment before each
 * case and restores it after. It calls the weak test seams so that process-wide state follows the
 * environment, then removes the case folder. sandboxDir answers with the case folder while one
 * exists.
 */
#include "zu/testing/sandbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

extern char** environ;

// The test seams of process-wide state, as weak references: a program that does not link the
// code keeps none of its state, and the reference is null there.
namespace zu::installer::log {
// A weak declaration has a null address when no definition is linked, which is why every call
// below is guarded by a check.
void CloseForTesting() __attribute__((weak));
}
namespace zu::platform {
void rebindRegistrySettingsForTesting() __attribute__((weak));
}
namespace zu::analytics {
void resetAnalyticsKitForTesting() __attribute__((weak));
}

namespace zu::testing {
namespace {
std::string g_dir;   // the process's sandbox
std::string g_case;  // the running case's, inside g_dir

// After the environment names another sandbox.
void followTheEnvironment() {
    // Called both after a case sandbox is made and after the environment is restored, so the
    // registry-backed settings follow the ZU_REGISTRY_ROOT now in force.
    if (zu::platform::rebindRegistrySettingsForTesting)
        zu::platform::rebindRegistrySettingsForTesting();
}

void setDir(const char* var, const std::filesystem::path& p) {
    std::filesystem::create_directories(p);
    ::setenv(var, p.c_str(), 1);
}

// Makes a fresh folder below `base` and points the user's folders into it.
std::string makeSandbox(const std::string& base, const char* prefix) {
    // mkdtemp replaces the six X's in place, so on success templ holds the created folder's path.
    std::string templ = base + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed for " + templ);
    const std::filesystem::path root(templ);
    setDir("HOME", root / "home");
    setDir("XDG_CONFIG_HOME", root / "home/.config");
    setDir("XDG_DATA_HOME", root / "home/.local/share");
    setDir("XDG_CACHE_HOME", root / "home/.cache");
    setDir("XDG_STATE_HOME", root / "home/.local/state");
    setDir("XDG_RUNTIME_DIR", root / "run");
    // The runtime folder is set to owner-only access, replacing whatever the umask gave it.
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setDir("TMPDIR", root / "tmp");
    setDir("ZU_REGISTRY_ROOT", root / "registry");
    ::setenv("ZU_SANDBOX_DIR", templ.c_str(), 1);
    return templ;
}

void removeUnlessKept(const std::string& dir) {
    if (dir.empty() || std::getenv("ZU_KEEP_SANDBOX"))
        return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

// First unsets names added since the snapshot, then re-sets names that were changed or removed.
// Example: a case that set HOME=/nonexistent and unset ZU_SET_BEFORE_THE_CASES gets both back.
void restoreEnvironment(const std::map<std::string, std::string>& saved) {
    for (const auto& [name, value] : environment())
        if (!saved.count(name))
            ::unsetenv(name.c_str());
    for (const auto& [name, value] : saved) {
        const char* now = std::getenv(name.c_str());
        if (!now || value != now)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
}

class CaseSandboxes : public ::testing::EmptyTestEventListener {
    // The snapshot is taken before makeSandbox, so restoring it also undoes the case sandbox's own
    // HOME, XDG_*, TMPDIR and registry variables.
    void OnTestStart(const ::testing::TestInfo&) override {
        m_environment = environment();
        g_case = makeSandbox(g_dir, "case-");
        followTheEnvironment();
    }
    // Log and analytics are reset while the case's environment still holds. Then the environment
    // is restored and followed, and only then is the case folder removed.
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (zu::installer::log::CloseForTesting)
            zu::installer::log::CloseForTesting();
        if (zu::analytics::resetAnalyticsKitForTesting)
            zu::analytics::resetAnalyticsKitForTesting();
        restoreEnvironment(m_environment);
        followTheEnvironment();
        removeUnlessKept(g_case);
        g_case.clear();
    }

    std::map<std::string, std::string> m_environment;
};
}  // namespace

std::string enterSandbox() {
    const char* base = std::getenv("ZU_SANDBOX_BASE");
    // Base folder: ZU_SANDBOX_BASE, else TMPDIR, else /tmp, with an empty value treated as unset.
    if (!base || !*base)
        base = std::getenv("TMPDIR");
    if (!base || !*base)
        base = "/tmp";
    // TMPDIR was read above before makeSandbox repoints it. The setenv calls below pass overwrite
    // 0, so values already given by the caller win.
    g_dir = makeSandbox(base, "zu-test-");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No test may reach a configured production analytics host: default to a refusing port.
    ::setenv("ZU_ANALYTICS_URL_OVERRIDE", "http://127.0.0.1:1", 0);
    return g_dir;
}

void sandboxEachCase() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseSandboxes);
}

const std::string& sandboxDir() {
    // Returns the case folder between OnTestStart and OnTestEnd, the process folder otherwise.
    return g_case.empty() ? g_dir : g_case;
}

void leaveSandbox() {
    removeUnlessKept(g_dir);
}

}  // namespace zu::testing
