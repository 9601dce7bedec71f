// The installer host: the program a setup ships in place of the installer executable. It loads
// "VyInstallPlugin.dll" from its own folder, calls ShowInstall with no parent window on its main
// thread and exits with its result. The packer (pack_setup.py) appends the channel data to this
// file and names it with the tracking id.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/process.h"

int main() {
    const std::string self = zu::platform::programPath();
    const auto slash = self.find_last_of('/');
    if (self.empty() || slash == std::string::npos) {
        std::fprintf(stderr, "installer host: cannot tell its own folder\n");
        return 1;
    }
    const std::string plugin = self.substr(0, slash + 1) + "VyInstallPlugin.dll";
    void* library = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "installer host: cannot load %s: %s\n", plugin.c_str(), ::dlerror());
        return 1;
    }
    using ShowInstallFunction = int (*)(void*);
    const auto showInstall = reinterpret_cast<ShowInstallFunction>(::dlsym(library, "ShowInstall"));
    if (!showInstall) {
        std::fprintf(stderr, "installer host: %s exports no ShowInstall\n", plugin.c_str());
        return 1;
    }
    return showInstall(nullptr);
}
