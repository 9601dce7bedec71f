/*
 * Picks a folder for the install window: SelectFolder checks the start folder, then asks either
 * the picker set through SetPicker or, when none is set, a modal Qt dialog built by
 * CreateQtDialog, and turns the returned code and path into a path or an empty string, logging the
 * outcome. CreateQtDialog builds a non-native QFileDialog and replaces Qt's English texts with
 * Chinese ones, partly through the ChineseColumns proxy, which rewrites column headers, the folder
 * type and dates. The picker lives in one function-local static shared by SetPicker and
 * SelectFolder, so a picker once set stays until it is replaced.
 */
#include "installer/dialogs/file_dialog_helper.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QUrl>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "installer/ui/ui_log.h"
#include "installer/ui/window.h"
#include "platform/text.h"

namespace {

constexpr const char* kFunction = "FileDialogHelper::SelectFolder";
constexpr long kFileNotFound = static_cast<long>(0x80070002);  // as the shell reports a missing folder

// Prints the code as lowercase hex with no prefix or leading zeros, keeping only the low 32 bits,
// so a negative long sign-extended to 64 bits still prints eight digits: 0xFFFFFFFF80004005 prints
// as 80004005. Sixteen characters hold the eight digits and the terminator.
std::string Hex(long hresult) {
    char text[16];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(hresult) & 0xFFFFFFFFul);
    return text;
}

// The file system model's English column names, folder type and dates, in Chinese.
class ChineseColumns : public QIdentityProxyModel {
public:
    explicit ChineseColumns(QObject* parent) : QIdentityProxyModel(parent) {}

    // Sections 0 to 3 of the horizontal header take the Chinese names in order; every other
    // section, orientation or role goes to the source model.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char* const kNames[] = {"名称", "大小", "类型", "修改日期"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4) {
            return QString::fromUtf8(kNames[section]);
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const QVariant value = QIdentityProxyModel::data(index, role);
        // The type text is compared after the source has produced it, so only the exact word
        // "Folder" is replaced and other type texts pass through unchanged.
        if (role == Qt::DisplayRole && index.column() == 2 && value.toString() == QLatin1String("Folder")) {
            return QStringLiteral("文件夹");
        }
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        // The date column is rebuilt from the source model's modification time in the Chinese
        // short format, whatever text the source gave; without a QFileSystemModel source, the text
        // passes through.
        if (role == Qt::DisplayRole && index.column() == 3 && files) {
            return QLocale(QLocale::Chinese, QLocale::China)
                .toString(files->lastModified(mapToSource(index)), QLocale::ShortFormat);
        }
        return value;
    }
};

// Default picker: it parents the dialog to the owner window's surface, or to nothing when the
// handle maps to no window, and runs it modally. A rejected dialog or an empty selection counts as
// cancelled; otherwise the first selected path is returned, and the unique_ptr deletes the dialog
// on either return.
FolderPick QtPick(ui::HWND owner, const std::wstring& initialFolder, const std::wstring& title) {
    ui::Window* window = ui::Window::FromHWND(owner);
    std::unique_ptr<QFileDialog> dialog(
        FileDialogHelper::CreateQtDialog(window ? window->GetSurface() : nullptr, initialFolder, title));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return FolderPick{FileDialogHelper::kCancelled, L""};
    }
    return FolderPick{0, dialog->selectedFiles().first().toStdWString()};
}

// One picker for the whole process, created empty on first use; while it is empty, SelectFolder
// falls back to QtPick.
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
    // Directory mode with ShowDirsOnly lists folders only; DontUseNativeDialog keeps Qt's own
    // widget dialog, whose children the lookups below find by object name.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // The wizard speaks Chinese; Qt's own texts would be English.
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围:"));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("文件夹:"));
    dialog->setLabelText(QFileDialog::FileType, QStringLiteral("文件类型:"));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("选择"));
    dialog->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    // The proxy is parented to the dialog, so it is deleted with it.
    dialog->setProxyModel(new ChineseColumns(dialog));
    dialog->resize(760, 480);
    const struct {
        const char* name;
        const char* text;
    } buttons[] = {{"backButton", "后退"},       {"forwardButton", "前进"},
                   {"toParentButton", "上一级"}, {"newFolderButton", "新建文件夹"},
                   {"listModeButton", "列表"},   {"detailModeButton", "详细信息"}},
      actions[] = {{"qt_rename_action", "重命名(&R)"},
                   {"qt_delete_action", "删除(&D)"},
                   {"qt_show_hidden_action", "显示隐藏文件(&H)"},
                   {"qt_new_folder_action", "新建文件夹(&N)"}};
    // A name the dialog does not have is skipped without a message, and that widget keeps Qt's
    // tooltip.
    for (const auto& button : buttons) {
        if (auto* widget = dialog->findChild<QWidget*>(QLatin1String(button.name))) {
            widget->setToolTip(QString::fromUtf8(button.text));
        }
    }
    for (const auto& action : actions) {
        if (auto* item = dialog->findChild<QAction*>(QLatin1String(action.name))) {
            item->setText(QString::fromUtf8(action.text));
        }
    }
    // The detail view's header menu, named after the columns.
    const struct {
        const char* english;
        const char* chinese;
    } columns[] = {
        {"Show Size", "显示大小"}, {"Show Type", "显示类型"}, {"Show Date Modified", "显示修改日期"}};
    // These header-menu actions are matched by their English text across all of the dialog's
    // actions, not by object name.
    for (QAction* item : dialog->findChildren<QAction*>()) {
        for (const auto& column : columns) {
            if (item->text() == QLatin1String(column.english)) {
                item->setText(QString::fromUtf8(column.chinese));
            }
        }
    }
    // Every entry of the type filter reads 文件夹, since only folders are listed.
    if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < types->count(); ++i) {
            types->setItemText(i, QStringLiteral("文件夹"));
        }
    }
    // The file system's root ("Computer") in the side bar.
    if (auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
        QAbstractItemModel* places = sidebar->model();
        for (int row = 0; places && row < places->rowCount(); ++row) {
            const QModelIndex place = places->index(row, 0);
            // The side bar keeps each place's URL in Qt::UserRole + 1; only the row holding the
            // bare "file:" URL is relabelled, and other places keep their names.
            if (places->data(place, Qt::UserRole + 1).toUrl() == QUrl(QStringLiteral("file:"))) {
                places->setData(place, QStringLiteral("此电脑"), Qt::DisplayRole);
            }
        }
    }
    return dialog;
}

void FileDialogHelper::SetPicker(FolderPicker picker) {
    Picker() = std::move(picker);
}

std::wstring FileDialogHelper::SelectFolder(ui::HWND owner, const std::wstring& initialFolder,
                                            const std::wstring& title) {
    // A start folder that fails is_directory, including when the check itself reports an error, is
    // logged with the fixed missing-folder code and cleared; for example, "/no/such/folder" logs
    // hr=0x80070002, and the picker is asked with "".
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
        // Any exception from the picker or the Qt dialog becomes the failure code below instead of
        // reaching the caller.
        pick = Picker() ? Picker()(owner, start, title) : QtPick(owner, start, title);
    } catch (...) {
        pick = FolderPick{static_cast<long>(0x80004005), L""};  // E_FAIL
    }
    // The checks run in this order: cancelled, then any other non-zero code, then an empty path. A
    // cancel that carries a path still counts as cancelled, while {0, L""} reaches the last check
    // and logs "GetDisplayName failed, hr=0x80004005".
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
