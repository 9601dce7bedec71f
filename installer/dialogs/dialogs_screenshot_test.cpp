// The install window's skin and each pop-up over it, drawn with the shipped images and fonts,
// saved with the end-to-end screenshots (run under Xvfb, so the windows are real X11 windows).
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "installer/dialogs/agreement_links.h"
#include "installer/dialogs/file_dialog_helper.h"
#include "installer/dialogs/message_box_dialog.h"
#include "installer/dialogs/overide_install_dialog.h"
#include "installer/dialogs/protocal_agree_dialog.h"
#include "installer/testing/ui_test_driver.h"
#include "installer/ui/animated_progress.h"
#include "installer/ui/check_box.h"
#include "installer/ui/label.h"
#include "installer/ui/rich_edit.h"

namespace {

using zu::installer::testing::OpenPopup;
using zu::installer::testing::OpenSkinWindow;
using zu::installer::testing::SkinWindow;
using zu::installer::testing::UiTestDriver;

// Each test loads the shipped skin first and closes every window afterwards, so a pop-up a test
// leaves open, such as the agreement one, does not reach the next test.
class SkinScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zu::installer::testing::LoadShippedSkin()); }
    void TearDown() override { zu::installer::testing::CloseAllWindows(); }

    // The install window with a folder filled in, as it looks when choosing.
    SkinWindow* OpenInstall() {
        SkinWindow* window = OpenSkinWindow(L"CInstallDialog", L"install.xml");
        window->SetText(L"雾港传说");
        SetLabel(window, L"lbl_install_path", L"D:/Games/MistharborTales");
        SetLabel(window, L"lbl_space", L"212.47GB");
        // The agreement text is set only when the control exists and is a RichEdit; otherwise it
        // stays as the skin has it.
        if (auto* edit = dynamic_cast<ui::RichEdit*>(window->FindControl(L"edit_protocal"))) {
            edit->SetText(zu::installer::InstallAgreementMarkup(L"https://game.example/licence",
                                                                L"https://game.example/privacy"));
        }
        // A grab before the surface is visible would show nothing useful; a timeout only records a
        // failure, and the window is still returned.
        EXPECT_TRUE(UiTestDriver::WaitUntil([window] { return window->GetSurface()->isVisible(); }));
        return window;
    }

    // A failed ASSERT_NE returns from this helper only, so the test goes on to its next step.
    static void SetLabel(ui::Window* window, const wchar_t* name, const wchar_t* text) {
        auto* label = dynamic_cast<ui::Label*>(window->FindControl(name));
        ASSERT_NE(label, nullptr) << name;
        label->SetText(text);
    }

    static void Shoot(ui::Window* window, const std::string& name) {
        // Pending layout and paint events are handled first, so the grab shows the texts that were
        // just set.
        UiTestDriver::ProcessEvents();
        const QImage image = UiTestDriver::Grab(window);
        // Every shot must be 1280 by 730; any other size fails before anything is saved.
        ASSERT_EQ(image.width(), 1280);
        ASSERT_EQ(image.height(), 730);
        const std::string path = UiTestDriver::SaveScreenshot(image, name);
        ASSERT_FALSE(path.empty()) << name;
        // The saved path is printed so the picture can be found from the test output.
        std::cout << "screenshot: " << path << std::endl;
    }
};

TEST_F(SkinScreenshotTest, InstallWindowChoosingAndInstallingAndFinished) {
    SkinWindow* window = OpenInstall();
    Shoot(window, "install_choosing");

    // The installing state swaps the choice panel and install button for the progress panel and
    // start button; the values set below are what the shot shows.
    window->FindControl(L"layout_control")->SetVisible(false);
    window->FindControl(L"layout_progress")->SetVisible(true);
    window->FindControl(L"btn_install")->SetVisible(false);
    window->FindControl(L"btn_startGame")->SetVisible(true);
    auto* bar = dynamic_cast<ui::AnimatedProgress*>(window->FindControl(L"progress_install"));
    ASSERT_NE(bar, nullptr);
    bar->SetValue(46);
    SetLabel(window, L"lbl_progress_percent", L"46%");
    SetLabel(window, L"lbl_file_info", L"正在解压: Client/data/maps/harbour_district.pak");
    Shoot(window, "install_progress");

    // Finished state: a full bar, the done text, no file line and an enabled start button.
    bar->SetValue(100);
    SetLabel(window, L"lbl_progress_percent", L"安装完成!");
    SetLabel(window, L"lbl_file_info", L"");
    window->FindControl(L"btn_startGame")->SetEnabled(true);
    Shoot(window, "install_finished");
}

TEST_F(SkinScreenshotTest, PopupsOverTheInstallWindow) {
    SkinWindow* owner = OpenInstall();
    const ui::HWND hwnd = owner->GetHWND();

    // Mode 0 leaves only the OK button, as the single-button error case looks.
    auto* box = OpenPopup(new CMessageBoxDialog(), hwnd);
    box->SetButtonMode(0);
    box->SetTitle(L"错误");
    box->SetMessage(L"该游戏不支持中文和特殊字符路径，请重新选择。");
    box->SetOkText(L"重新选择");
    Shoot(owner, "message_box");
    // Each pop-up is closed before the next one opens, so each shot shows one pop-up.
    box->Close();

    // No mode is set, so both buttons stay as the skin has them.
    auto* two = OpenPopup(new CMessageBoxDialog(), hwnd);
    two->SetTitle(L"提示");
    two->SetMessage(L"检测到游戏正在运行中,请先退出后重试。");
    Shoot(owner, "message_box_two_buttons");
    two->Close();

    auto* overwrite = OpenPopup(new COverideInstallDialog(), hwnd);
    // true shows the second line with the installed version.
    overwrite->SetSubMessage(L"已安装启动器版本: 1.2.0", true);
    Shoot(owner, "overwrite_install");
    overwrite->Close();

    auto* edition = OpenPopup(new COverideInstallDialog(), hwnd);
    // The long question is set to left alignment before its text is shot.
    edition->SetMessageAlign(L"left");
    edition->SetMessage(L"检测到您已安装《雾港传说》的不同版本，覆盖安装后将无法使用原账号登录，是否继续？");
    edition->SetSubMessage(L"已安装启动器版本: 1.1.7", true);
    Shoot(owner, "overwrite_install_other_edition");
    edition->Close();

    // The agreement pop-up is left open; TearDown closes it along with the owner.
    OpenPopup(new CProtocalAgreeDialog(L"https://game.example/licence", L"https://game.example/privacy"),
              hwnd);
    Shoot(owner, "protocal_agree");
}

// The folder picker over the install window, in a folder with a few games in it.
TEST_F(SkinScreenshotTest, FolderPickerOverTheInstallWindow) {
    SkinWindow* owner = OpenInstall();
    // Three folders under the temp directory give the picker a listing that is not empty;
    // create_directories leaves folders that already exist in place.
    const std::filesystem::path games = std::filesystem::temp_directory_path() / "Games";
    for (const char* name : {"MistharborTales", "Steam", "\xe9\x9b\xbe\xe6\xb8\xaf"})
        std::filesystem::create_directories(games / name);
    // The dialog is built directly and shown without exec, so the test is not held in a modal loop
    // as SelectFolder would be; it is grabbed on its own rather than through the owner.
    std::unique_ptr<QFileDialog> dialog(
        FileDialogHelper::CreateQtDialog(owner->GetSurface(), games.wstring(), L"选择文件夹"));
    dialog->show();
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return dialog->isVisible(); }));
    UiTestDriver::ProcessEvents();
    const std::string path = UiTestDriver::SaveScreenshot(dialog->grab().toImage(), "folder_picker");
    ASSERT_FALSE(path.empty());
    std::cout << "screenshot: " << path << std::endl;
}

}  // namespace
