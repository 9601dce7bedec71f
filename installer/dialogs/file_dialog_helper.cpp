#include "installer/dialogs/file_dialog_helper.h"

#include <QFileDialog>

#include <cstdio>
#include <filesystem>

#include "installer/ui/ui_log.h"
#include "installer/ui/window.h"
#include "platform/text.h"

namespace {

constexpr const char* kFunction = "FileDialogHelper::SelectFolder";
constexpr long kFileNotFound = static_cast<long>(0x80070002);  // as the shell reports a missing folder

std::string Hex(long hresult) {
    char text[16];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(hresult) & 0xFFFFFFFFul);
    return text;
}

FolderPick QtPick(ui::HWND owner, const std::wstring& initialFolder, const std::wstring& title) {
    ui::Window* window = ui::Window::FromHWND(owner);
    const QString chosen = QFileDialog::getExistingDirectory(
        window ? window->GetSurface() : nullptr, QString::fromStdWString(title),
        QString::fromStdWString(initialFolder), QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty()) {
        return FolderPick{FileDialogHelper::kCancelled, L""};
    }
    return FolderPick{0, chosen.toStdWString()};
}

FolderPicker& Picker() {
    static FolderPicker picker;
    return picker;
}

}  // namespace

void FileDialogHelper::SetPicker(FolderPicker picker) {
    Picker() = std::move(picker);
}

std::wstring FileDialogHelper::SelectFolder(ui::HWND owner, const std::wstring& initialFolder,
                                            const std::wstring& title) {
    std::wstring start = initialFolder;
    if (!start.empty()) {
        std::error_code ec;
        const std::filesystem::path folder(zu::platform::wideToUtf8(start));
        if (!std::filesystem::is_directory(folder, ec)) {
            UI_LOG(spdlog::level::warn, kFunction, "SHCreateItemFromParsingName failed for path: {}, hr=0x{}",
                   zu::platform::wideToUtf8(start), Hex(kFileNotFound));
            start.clear();
        }
    }
    FolderPick pick;
    try {
        pick = Picker() ? Picker()(owner, start, title) : QtPick(owner, start, title);
    } catch (...) {
        pick = FolderPick{static_cast<long>(0x80004005), L""};  // E_FAIL
    }
    if (pick.hresult == kCancelled) {
        UI_LOG(spdlog::level::info, kFunction, "用户取消选择文件夹");
        return L"";
    }
    if (pick.hresult != 0) {
        UI_LOG(spdlog::level::err, kFunction, "Show dialog failed, hr=0x{}", Hex(pick.hresult));
        return L"";
    }
    if (pick.path.empty()) {
        UI_LOG(spdlog::level::err, kFunction, "GetDisplayName failed, hr=0x{}",
               Hex(static_cast<long>(0x80004005)));
        return L"";
    }
    UI_LOG(spdlog::level::info, kFunction, "用户选择文件夹: {}", zu::platform::wideToUtf8(pick.path));
    return pick.path;
}
