// The install window's pop-ups: their buttons, texts and callbacks, and the folder picker.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListView>

#include <filesystem>
#include <memory>

#include "installer/dialogs/file_dialog_helper.h"
#include "installer/dialogs/message_box_dialog.h"
#include "installer/dialogs/overide_install_dialog.h"
#include "installer/dialogs/protocal_agree_dialog.h"
#include "installer/testing/ui_test_driver.h"
#include "installer/ui/global_manager.h"

namespace {

using zu::installer::testing::LogCapture;
using zu::installer::testing::Narrow;
using zu::installer::testing::OpenPopup;
using zu::installer::testing::OpenSkinWindow;
using zu::installer::testing::SkinWindow;
using zu::installer::testing::UiTestDriver;

// Returns "<missing>" when the name is absent or the control is not a Label, so a comparison fails
// with a readable value instead of dereferencing null.
std::wstring LabelText(ui::Window* window, const wchar_t* name) {
    auto* label = dynamic_cast<ui::Label*>(window->FindControl(name));
    return label ? label->GetText() : L"<missing>";
}

class DialogsTest : public ::testing::Test {
protected:
    // Every test starts with the install window open as the owner of its pop-ups.
    void SetUp() override {
        ASSERT_TRUE(zu::installer::testing::LoadShippedSkin());
        owner = OpenSkinWindow(L"CInstallDialog", L"install.xml");
    }
    void TearDown() override {
        // Clears any scripted picker, so the next test starts with the Qt dialog as its picker.
        FileDialogHelper::SetPicker({});
        zu::installer::testing::CloseAllWindows();
    }
    // Waits until no window of that class is left; it returns false on a timeout, so the EXPECT
    // around it records the failure.
    bool Gone(const wchar_t* className) {
        return UiTestDriver::WaitUntil([&] { return !UiTestDriver::FindWindowByClassName(className); });
    }
    SkinWindow* owner = nullptr;
};

TEST_F(DialogsTest, MessageBoxButtonsAnswerOnceThenClose) {
    // One row per mode and pressed button: whether cancel shows after SetButtonMode, and the
    // answers expected after two presses.
    struct Case {
        int mode;
        const wchar_t* press;
        bool cancelShown;
        std::vector<bool> answers;
    };
    // Mode 1 shows both buttons, while modes 0 and 2 hide cancel; for example, {0, btn_cancel}
    // clicks where the hidden button was, nothing answers, and the case closes the box itself.
    const Case cases[] = {
        {1, L"btn_ok", true, {true}},  {1, L"btn_cancel", true, {false}},
        {0, L"btn_ok", false, {true}}, {0, L"btn_cancel", false, {}},  // hidden: the click lands on the panel
        {2, L"btn_ok", false, {true}},
    };
    for (const Case& c : cases) {
        // A fresh box is opened for each case, and each case waits for it to be gone before the
        // next, so the answers vector captured by reference outlives every call.
        auto* box = OpenPopup(new CMessageBoxDialog(), owner->GetHWND());
        // Cancel is visible by default in the skin, before any mode is applied.
        EXPECT_TRUE(box->FindControl(L"btn_cancel")->IsVisible());  // until a mode is set
        std::vector<bool> answers;
        box->SetButtonMode(c.mode);
        // The callback is set after the mode; every call is pushed, so a doubled answer would show
        // as two entries.
        box->SetResultCallback([&](bool ok) { answers.push_back(ok); });
        EXPECT_EQ(box->FindControl(L"btn_cancel")->IsVisible(), c.cancelShown) << c.mode;
        UiTestDriver::ClickControl(box, c.press);
        UiTestDriver::ClickControl(box, c.press);  // a second press before the close counts nothing
        // An answering press closes the box by itself; when nothing answers, the box stays open
        // and is closed here so the next case starts with none.
        if (!c.answers.empty()) {
            EXPECT_TRUE(Gone(L"CMessageBoxDialog"));
        } else {
            box->Close();
            EXPECT_TRUE(Gone(L"CMessageBoxDialog"));
        }
        // Exactly the listed answers must arrive: one for a visible button pressed twice, none for
        // a hidden one.
        EXPECT_EQ(answers, c.answers) << c.mode << " " << Narrow(c.press);
    }
}

TEST_F(DialogsTest, MessageBoxTextsComeFromTheSettersAndTheSkinKeepsTheRest) {
    auto* box = OpenPopup(new CMessageBoxDialog(), owner->GetHWND());
    // These button texts come from the skin before any setter runs.
    EXPECT_EQ(LabelText(box, L"btn_ok"), L"确定");
    EXPECT_EQ(LabelText(box, L"btn_cancel"), L"取消");
    box->SetTitle(L"错误");
    box->SetMessage(L"检测到游戏正在运行中,请先退出后重试。");
    box->SetOkText(L"重试");
    // Each setter writes into its named label, and the OK text replaces the skin's.
    EXPECT_EQ(LabelText(box, L"lb_title"), L"错误");
    EXPECT_EQ(LabelText(box, L"lb_message_content"), L"检测到游戏正在运行中,请先退出后重试。");
    EXPECT_EQ(LabelText(box, L"btn_ok"), L"重试");
    // Without a callback the buttons only close the box.
    UiTestDriver::ClickControl(box, L"btn_ok");
    EXPECT_TRUE(Gone(L"CMessageBoxDialog"));
    // Closing the pop-up leaves its owner open.
    EXPECT_NE(UiTestDriver::FindWindowByClassName(L"CInstallDialog"), nullptr);
}

TEST_F(DialogsTest, OverwriteDialogQuestionSecondLineAndAnswers) {
    auto* dialog = OpenPopup(new COverideInstallDialog(), owner->GetHWND());
    // The question shown before any setter is the one from the skin.
    EXPECT_EQ(LabelText(dialog, L"lb_message"), L"您已安装旧版启动器，是否覆盖安装新版本？");
    // The second line stays hidden until SetSubMessage asks for it.
    EXPECT_FALSE(dialog->FindControl(L"sub_message_layout")->IsVisible());
    dialog->SetSubMessage(L"已安装启动器版本: 1.2.0", true);
    EXPECT_TRUE(dialog->FindControl(L"sub_message_layout")->IsVisible());
    EXPECT_EQ(LabelText(dialog, L"lb_sub_message_content"), L"已安装启动器版本: 1.2.0");
    // false hides the line whatever text comes with it.
    dialog->SetSubMessage(L"x", false);
    EXPECT_FALSE(dialog->FindControl(L"sub_message_layout")->IsVisible());
    dialog->SetMessage(L"检测到您已安装《雾港传说》的不同版本，覆盖安装后将无法使用原账号登录，是否继续？");
    dialog->SetMessageAlign(L"left");
    auto* message = dynamic_cast<ui::Label*>(dialog->FindControl(L"lb_message"));
    // The alignment string "left" maps to the label's HorAlign::Left.
    EXPECT_EQ(message->GetTextAlign(), ui::HorAlign::Left);

    std::vector<bool> answers;
    dialog->SetResultCallback([&](bool ok) { answers.push_back(ok); });
    // Cancel answers false and closes the dialog; a second dialog then answers true with OK, so
    // answers holds both, in that order.
    UiTestDriver::ClickControl(dialog, L"btn_cancel");
    EXPECT_TRUE(Gone(L"COverideInstallDialog"));
    auto* second = OpenPopup(new COverideInstallDialog(), owner->GetHWND());
    second->SetResultCallback([&](bool ok) { answers.push_back(ok); });
    UiTestDriver::ClickControl(second, L"btn_ok");
    EXPECT_TRUE(Gone(L"COverideInstallDialog"));
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST_F(DialogsTest, AgreementSetsItsFlagBeforeTheCallbackWhichMayOpenTheNextWindow) {
    auto* dialog =
        OpenPopup(new CProtocalAgreeDialog(L"https://a.example/p", L"https://a.example/q"), owner->GetHWND());
    // The cancel label with its inner space comes from this dialog's skin, not from the message
    // box's.
    EXPECT_EQ(LabelText(dialog, L"btn_cancel"), L"取 消");
    std::vector<std::string> seen;
    const ui::HWND ownerHwnd = owner->GetHWND();
    // The callback records the answer together with whether IsAgreed is already set when it runs;
    // dialog and ownerHwnd are captured by value.
    dialog->SetResultCallback([&, dialog, ownerHwnd](bool agreed) {
        seen.push_back(std::string(agreed ? "agreed" : "declined") +
                       (dialog->IsAgreed() ? "+flag" : "-flag"));
        if (agreed) {
            // The next question opens from inside the answer.
            auto* next = OpenPopup(new CMessageBoxDialog(), ownerHwnd);
            next->SetButtonMode(0);
        }
    });
    UiTestDriver::ClickControl(dialog, L"btn_agree");
    EXPECT_TRUE(Gone(L"CProtocalAgreeDialog"));
    // The message box opened in the callback is still there after the agreement dialog is gone.
    EXPECT_NE(UiTestDriver::FindWindowByClassName(L"CMessageBoxDialog"), nullptr);

    // Empty link strings are accepted.
    auto* again = OpenPopup(new CProtocalAgreeDialog(L"", L""), owner->GetHWND());
    again->SetResultCallback([&, again](bool agreed) {
        seen.push_back(std::string(agreed ? "agreed" : "declined") + (again->IsAgreed() ? "+flag" : "-flag"));
    });
    UiTestDriver::ClickControl(again, L"btn_cancel");
    EXPECT_TRUE(Gone(L"CProtocalAgreeDialog"));
    // "agreed+flag" shows the flag is set before the callback runs; "declined-flag" shows
    // declining leaves it unset.
    EXPECT_EQ(seen, (std::vector<std::string>{"agreed+flag", "declined-flag"}));
}

TEST_F(DialogsTest, PopupsOfAnOwnerThatClosesFirstNeverCallBack) {
    // One counter serves all three pop-ups, so a call from any of them makes the final check fail.
    int calls = 0;
    auto* box = OpenPopup(new CMessageBoxDialog(), owner->GetHWND());
    box->SetResultCallback([&](bool) { ++calls; });
    auto* overwrite = OpenPopup(new COverideInstallDialog(), owner->GetHWND());
    overwrite->SetResultCallback([&](bool) { ++calls; });
    auto* agree = OpenPopup(new CProtocalAgreeDialog(L"", L""), owner->GetHWND());
    agree->SetResultCallback([&](bool) { ++calls; });
    // The owner starts closing while all three pop-ups still exist; the clicks below reach them
    // after that.
    owner->Close();
    // A press that reaches a pop-up after its owner began to close answers nothing.
    UiTestDriver::ClickControl(box, L"btn_ok");
    UiTestDriver::ClickControl(overwrite, L"btn_ok");
    UiTestDriver::ClickControl(agree, L"btn_agree");
    // Closing the owner takes its pop-ups with it, until no window is left.
    EXPECT_TRUE(UiTestDriver::WaitUntil([] { return ui::Window::GetAllWindows().empty(); }));
    EXPECT_EQ(calls, 0);
}

TEST_F(DialogsTest, PopupCallbackMayCloseTheOwner) {
    auto* box = OpenPopup(new CMessageBoxDialog(), owner->GetHWND());
    box->SetButtonMode(0);
    SkinWindow* ownerWindow = owner;
    int calls = 0;
    box->SetResultCallback([&, ownerWindow](bool) {
        ++calls;
        ownerWindow->Close();  // "error, then the wizard ends"
    });
    // The callback closes the owner while the pop-up is answering; both windows end up gone, and
    // the count stays at one.
    UiTestDriver::ClickControl(box, L"btn_ok");
    EXPECT_TRUE(UiTestDriver::WaitUntil([] { return ui::Window::GetAllWindows().empty(); }));
    EXPECT_EQ(calls, 1);
}

TEST_F(DialogsTest, FolderPickerAnswersAndWhatIsLogged) {
    // A folder that exists, so the first two cases keep it as the start folder.
    const std::filesystem::path existing = std::filesystem::temp_directory_path() / "games";
    std::filesystem::create_directories(existing);
    struct Case {
        std::wstring initial;
        FolderPick answer;
        std::wstring result;
        std::wstring startSeen;
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    const std::wstring there = existing.wstring();
    // Cases in order: a chosen path is returned and logged at info; a cancel returns "" with its
    // info line; a missing start folder is warned about with the fixed code and handed to the
    // picker as "", whose answer still counts; a failure code returns "" with an error line.
    const Case cases[] = {
        {there,
         {0, L"/data/Games"},
         L"/data/Games",
         there,
         {"info [FileDialogHelper::SelectFolder] 用户选择文件夹: /data/Games"},
         {"warning", "error"}},
        {there,
         {FileDialogHelper::kCancelled, L""},
         L"",
         there,
         {"info [FileDialogHelper::SelectFolder] 用户取消选择文件夹"},
         {"warning", "error"}},
        {L"/no/such/folder",
         {0, L"/x"},
         L"/x",
         L"",
         {"warning [FileDialogHelper::SelectFolder] SHCreateItemFromParsingName failed for path: "
          "/no/such/folder, hr=0x80070002"},
         {"error"}},
        {L"",
         {static_cast<long>(0x80004005), L""},
         L"",
         L"",
         {"error [FileDialogHelper::SelectFolder] Show dialog failed, hr=0x80004005"},
         {}},
    };
    for (const Case& c : cases) {
        // The capture is made inside the loop, so each case sees only its own lines.
        LogCapture log;
        // The sentinel tells "picker never asked" apart from "asked with an empty start".
        std::wstring startSeen = L"<not asked>";
        std::wstring titleSeen;
        // The scripted picker checks the owner handle and records what it was asked before
        // returning the case's answer.
        FileDialogHelper::SetPicker([&](ui::HWND hwnd, const std::wstring& start, const std::wstring& title) {
            EXPECT_EQ(hwnd, owner->GetHWND());
            startSeen = start;
            titleSeen = title;
            return c.answer;
        });
        EXPECT_EQ(FileDialogHelper::SelectFolder(owner->GetHWND(), c.initial, L"选择文件夹"), c.result);
        EXPECT_EQ(startSeen, c.startSeen);
        EXPECT_EQ(titleSeen, L"选择文件夹");
        for (const auto& line : c.logged) {
            EXPECT_TRUE(log.Contains(line)) << log.Text();
        }
        // Levels are matched with their " [" suffix, so the same word inside a message text does
        // not count.
        for (const auto& level : c.notLogged) {
            EXPECT_FALSE(log.Contains(level + " [")) << log.Text();
        }
    }
}

TEST_F(DialogsTest, QtFolderDialogShowsNoEnglishText) {
#if defined(__SANITIZE_THREAD__)
    // The dialog's file system model reads folders on a Qt thread whose locks the thread checker
    // cannot see; the texts are checked in the other trees.
    GTEST_SKIP() << "Qt's folder reader thread is outside the thread checker's view";
#endif
    const std::filesystem::path start = std::filesystem::temp_directory_path() / "games";
    std::filesystem::create_directories(start);
    std::unique_ptr<QFileDialog> dialog(
        FileDialogHelper::CreateQtDialog(owner->GetSurface(), start.wstring(), L"选择文件夹"));
    dialog->show();
    UiTestDriver::ProcessEvents();
    // The title and the accept and reject buttons carry the Chinese texts set by CreateQtDialog.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("选择文件夹"));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("选择"));
    EXPECT_EQ(dialog->labelText(QFileDialog::Reject), QStringLiteral("取消"));

    // Every text and tip the dialog shows or has ready in its menus, its lists and its combo boxes.
    QStringList shown;
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        // Widgets hidden inside the dialog are skipped, so only what is shown counts.
        if (!widget->isVisibleTo(dialog.get()))
            continue;
        // Tooltips are gathered from every visible widget; that is how the tool buttons' texts are
        // checked.
        shown << widget->toolTip();
        if (auto* label = qobject_cast<QLabel*>(widget))
            shown << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            shown << button->text();
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < combo->count(); ++i)
                shown << combo->itemText(i);
        if (auto* header = qobject_cast<QHeaderView*>(widget))
            for (int i = 0; header->model() && i < header->count(); ++i)
                shown << header->model()->headerData(i, Qt::Horizontal).toString();
        if (auto* list = qobject_cast<QListView*>(widget))
            for (int row = 0; list->model() && row < list->model()->rowCount(list->rootIndex()); ++row)
                shown << list->model()->index(row, 0, list->rootIndex()).data().toString();
    }
    // Actions are gathered whether shown or not, so menu texts count before any menu opens.
    for (QAction* action : dialog->findChildren<QAction*>())
        shown << action->text();
    // The texts are joined with '|' so one search covers them all.
    const QString all = shown.join(QLatin1Char('|'));
    for (const char* english :
         {"Look in", "Directory", "Directories", "Choose", "Cancel", "Files of type", "File name", "Back",
          "Forward", "Parent", "New Folder", "List View", "Detail View", "Computer", "Rename", "Delete",
          "Show hidden", "Date Modified", "Size"}) {
        // The match ignores case, so a word such as "size" inside any gathered text also fails.
        EXPECT_FALSE(all.contains(QLatin1String(english), Qt::CaseInsensitive))
            << english << " in " << all.toStdString();
    }
    // Two texts that must be found, so an empty collection cannot pass the English check.
    EXPECT_TRUE(all.contains(QStringLiteral("查找范围:"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("新建文件夹"))) << all.toStdString();
}

}  // namespace

namespace {

// Runs without the fixture: it loads its own skin from memory instead of the shipped one.
TEST(DialogSkinTest, MissingControlsSwitchOffOnlyTheirPartWithALogLine) {
    zu::installer::testing::EnsureApplication();
    // The global manager is reset so the skin loaded by earlier tests does not stay behind.
    ui::GlobalManager::ResetForTests();
    // A message box layout without a title and without an OK button.
    const char* layout = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="-1,-1"><Box><VBox width="300" height="200" halign="center" valign="center">
  <Label name="lb_message_content" height="40"/>
  <Button name="btn_cancel" width="80" height="30" text="取消"/>
</VBox></Box></Window>)";
    // An in-memory zip with an empty global file, the reduced message box and a bare owner window.
    ASSERT_TRUE(ui::GlobalManager::OpenZipFromMemory(
        zu::installer::testing::BuildZip(
            {{"themes/default/global.xml", "<Global/>"},
             {"themes/default/dialogs/message_box.xml", layout},
             {"themes/default/dialogs/owner.xml", "<Window size=\"400,300\"><Box/></Window>"}}),
        ""));
    ASSERT_TRUE(ui::GlobalManager::Startup(L"", false, L"themes\\default", L"lang\\zh_CN"));
    // The capture starts before the pop-up opens, so lines written while opening or by the setters
    // are caught.
    LogCapture log;
    SkinWindow* owner = OpenSkinWindow(L"Owner", L"owner.xml");
    auto* box = OpenPopup(new CMessageBoxDialog(), owner->GetHWND());
    // Setters whose control is missing change nothing visible, while the message still lands in
    // its label.
    box->SetTitle(L"错误");
    box->SetOkText(L"重试");
    box->SetMessage(L"m");
    EXPECT_EQ(LabelText(box, L"lb_message_content"), L"m");
    EXPECT_TRUE(log.Contains("CMessageBoxDialog has no control btn_ok")) << log.Text();
    EXPECT_TRUE(log.Contains("CMessageBoxDialog has no control lb_title")) << log.Text();
    std::vector<bool> answers;
    box->SetResultCallback([&](bool ok) { answers.push_back(ok); });
    // The remaining cancel button still answers false and closes the box.
    UiTestDriver::ClickControl(box, L"btn_cancel");
    EXPECT_TRUE(
        UiTestDriver::WaitUntil([] { return !UiTestDriver::FindWindowByClassName(L"CMessageBoxDialog"); }));
    EXPECT_EQ(answers, std::vector<bool>{false});
    // With no TearDown here, the test closes the owner itself and waits for every window to go.
    owner->Close();
    EXPECT_TRUE(UiTestDriver::WaitUntil([] { return ui::Window::GetAllWindows().empty(); }));
}

}  // namespace
