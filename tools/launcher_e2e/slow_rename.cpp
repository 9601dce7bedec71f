// A slow disk for end-to-end runs, preloaded into the program under test (LD_PRELOAD): every
// rename whose source name ends with ZU_SLOW_RENAME_SUFFIX first waits ZU_SLOW_RENAME_MS
// milliseconds. The launcher installs each file by renaming its checked copy over the installed
// name, so this stretches the install phase long enough to watch the window during it.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using RenameFunction = int (*)(const char*, const char*);

struct Slowdown {
    std::string suffix;
    std::chrono::milliseconds wait{0};
};

const Slowdown& slowdown() {
    static const Slowdown configured = [] {
        Slowdown s;
        if (const char* suffix = std::getenv("ZU_SLOW_RENAME_SUFFIX"))
            s.suffix = suffix;
        if (const char* ms = std::getenv("ZU_SLOW_RENAME_MS"))
            s.wait = std::chrono::milliseconds(std::atol(ms));
        return s;
    }();
    return configured;
}

bool endsWith(const char* text, const std::string& suffix) {
    const std::size_t length = std::strlen(text);
    return length >= suffix.size() && suffix.compare(0, suffix.size(), text + length - suffix.size()) == 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    static const auto next = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
    const Slowdown& s = slowdown();
    if (from && !s.suffix.empty() && s.wait.count() > 0 && endsWith(from, s.suffix))
        std::this_thread::sleep_for(s.wait);
    return next(from, to);
}
