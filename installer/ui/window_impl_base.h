#pragma once
// The base of the plug-in's skinned windows: on creation it reads its layout
// (GetSkinFolder()/GetSkinFile() below the theme), builds the control tree, applies the window's
// size and caption, and calls InitWindow. When its window is finally destroyed it deletes itself.
#include <string>

#include "installer/ui/window.h"

namespace ui {

class WindowImplBase : public Window {
public:
    std::wstring GetWindowClassName() const override = 0;
    virtual std::wstring GetSkinFolder() = 0;
    virtual std::wstring GetSkinFile() = 0;
    // Called once the skin's controls exist (missing ones are simply not found). GUI thread.
    virtual void InitWindow() {}
    // Makes the control for a skin tag the toolkit does not know; null skips the element.
    virtual Control* CreateControl(const std::wstring& tagName) { return nullptr; }

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // Deletes the object: windows of this kind are created with new.
    void OnFinalMessage(HWND hWnd) override;

protected:
    void OnCreate() override;
};

}  // namespace ui
