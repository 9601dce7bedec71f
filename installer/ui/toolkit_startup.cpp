#include "installer/ui/toolkit_startup.h"

namespace ui {

ToolkitStartupResult StartToolkitFromResources(ResourceLoader loader) {
    ToolkitStartupResult result;
    GlobalManager::SetResourceLoader(std::move(loader));
    result.skinOpened = GlobalManager::OpenResZip(102, L"THEME", "");
    // The drawing library needs no start of its own here.
    for (int id : {103, 105}) {
        if (GlobalManager::LoadCustomFont(id, L"TTF_FONT")) {
            ++result.fontsLoaded;
        }
    }
    result.started = GlobalManager::Startup(L"", false, L"themes\\default", L"lang\\zh_CN");
    return result;
}

}  // namespace ui
