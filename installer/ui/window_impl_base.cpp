/*
 * Builds a skinned window's content when the window is created. It reads the layout from the skin
 * and builds the control tree. If nothing can be built, it falls back to an empty root so the
 * window still opens. It then attaches the tree and runs InitWindow. On final destruction the
 * object deletes itself.
 */
#include "installer/ui/window_impl_base.h"

#include "installer/ui/global_manager.h"
#include "installer/ui/skin_builder.h"
#include "installer/ui/ui_log.h"
#include "platform/text.h"

namespace ui {

void WindowImplBase::OnCreate() {
    std::wstring folder = GetSkinFolder();
    // Adds a slash only when one is missing, so "dialogs" and "buttons.xml" join to
    // "dialogs/buttons.xml". An empty folder leaves the file name as it is.
    if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') {
        folder += L'/';
    }
    const std::wstring path = folder + GetSkinFile();
    Box* root = nullptr;
    if (const auto bytes = GlobalManager::GetSkinFileBytes(path)) {
        root =
            SkinBuilder::Build(*bytes, this, [this](const std::wstring& tag) { return CreateControl(tag); });
    }
    if (!root) {
        // The window still opens (empty) so its owner's flow goes on; InitWindow finds no controls.
        UI_LOG(spdlog::level::err, "ui::WindowImplBase::OnCreate", "skin {} could not be loaded",
               zu::platform::wideToUtf8(path));
        root = new Box();
    }
    // The root is attached before InitWindow so that FindControl can already reach the skin's
    // controls there.
    AttachRoot(root);
    InitWindow();
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return Window::HandleMessage(uMsg, wParam, lParam);
}

void WindowImplBase::OnFinalMessage(HWND hWnd) {
    Window::OnFinalMessage(hWnd);
    delete this;
}

}  // namespace ui
