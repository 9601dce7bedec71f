#pragma once
// The folder picker of the install window. The picking itself sits behind a seam: a Qt folder
// dialog in the product, scripted answers in tests.
#include <functional>
#include <string>

#include "installer/ui/window_types.h"

class QFileDialog;
class QWidget;

// What a picker reports. hresult follows the system's codes: 0 chosen, 0x800704C7 cancelled,
// anything else a failure.
struct FolderPick {
    long hresult = 0;
    std::wstring path;
};

// Shows a modal folder dialog over owner starting at initialFolder (empty: its default place).
using FolderPicker =
    std::function<FolderPick(ui::HWND owner, const std::wstring& initialFolder, const std::wstring& title)>;

class FileDialogHelper {
public:
    static constexpr long kCancelled = static_cast<long>(0x800704C7);

    // Returns the chosen folder's path ('/' between names, as Qt gives it on every system), or ""
    // when the user cancels or anything fails (each
    // failure logged with its code). A start folder that does not exist is logged and left out.
    // Blocks in a modal dialog; the owner's thread.
    static std::wstring SelectFolder(ui::HWND owner, const std::wstring& initialFolder,
                                     const std::wstring& title);

    // Returns the Qt folder dialog the product shows, not yet shown, with Chinese texts; the
    // caller owns it. GUI thread.
    static QFileDialog* CreateQtDialog(QWidget* parent, const std::wstring& initialFolder,
                                       const std::wstring& title);

    // Replaces the picker (tests); an empty one restores the Qt dialog. Owner's thread.
    static void SetPicker(FolderPicker picker);
};
