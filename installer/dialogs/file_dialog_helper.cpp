#include "installer/dialogs/file_dialog_helper.h"

#include <QFileDialog>

#include <cstdio>
#include <filesystem>
#include <memory>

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
    std::unique_ptr<QFileDialog> dialog(
        FileDialogHelper::CreateQtDialog(window ? window->GetSurface() : nullptr, initialFolder, title));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return FolderPick{FileDialogHelper::kCancelled, L""};
    }
    return FolderPick{0, dialog->selectedFiles().first().toStdWString()};
}

FolderPicker& Picker() {
    static FolderPicker picker;
    return picker;
}

}  // namespace

QFileDialog* FileDialogHelper::CreateQtDialog(QWidget* parent, const std::wstring& initialFolder,
                                              const std::wstring& title) {
    auto* dialog =
        new QFileDialog(parent, QString::fromStdWString(title), QString::fromStdWString(initialFolder));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // The wizard speaks Chinese; Qt's own texts would be English.
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围:"));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("文件夹:"));
    dialog->setLabelText(QFileDialog::FileType, QStringLiteral("文件类型:"));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("选择"));
    dialog->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    const struct {
        const char* name;
        const char* tip;
    } buttons[] = {{"backButton", "后退"},       {"forwardButton", "前进"},
                   {"toParentButton", "上一级"}, {"newFolderButton", "新建文件夹"},
                   {"listModeButton", "列表"},   {"detailModeButton", "详细信息"}};
    for (const auto& button : buttons) {
        if (auto* widget = dialog->findChild<QWidget*>(QLatin1String(button.name))) {
            widget->setToolTip(QString::fromUtf8(button.tip));
        }
    }
    return dialog;
}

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
