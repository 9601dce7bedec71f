#pragma once
// Builds a window's control tree from a skin layout (XML): the "Window" element's attributes go
// to the window, the element inside it becomes the root box.
#include <functional>
#include <string>
#include <vector>

#include "installer/ui/box.h"

namespace ui {

class Window;

// Returns the control for a skin tag name ("VBox", "Button", "AnimatedProgress"...), null when
// the toolkit has no such control. No I/O; GUI thread.
Control* CreateStandardControl(const std::wstring& tagName);

class SkinBuilder {
public:
    using ControlFactory = std::function<Control*(const std::wstring& tagName)>;

    // Parses the layout and returns its root box (null when the layout is not well-formed or has
    // no box); applies the window's attributes to window. Unknown tags are logged and skipped
    // with everything inside them. GUI thread.
    static Box* Build(const std::vector<std::uint8_t>& xml, Window* window, const ControlFactory& factory);
};

}  // namespace ui
