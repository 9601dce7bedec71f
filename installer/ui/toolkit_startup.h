#pragma once
// The toolkit's start-up as the plug-in does it when it is loaded: the skin archive from its
// resource ("THEME" 102, empty password), the two fonts ("TTF_FONT" 103 and 105), then the
// toolkit itself with the theme "themes\default" and the language "lang\zh_CN". A part that fails
// is logged and the rest goes on. GUI thread (the loading thread), before any window exists.
#include "installer/ui/global_manager.h"

namespace ui {

struct ToolkitStartupResult {
    bool skinOpened = false;
    int fontsLoaded = 0;
    bool started = false;
};

ToolkitStartupResult StartToolkitFromResources(ResourceLoader loader);

}  // namespace ui
