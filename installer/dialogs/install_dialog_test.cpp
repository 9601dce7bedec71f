// The install wizard driven through its named controls: a real installation with 7-Zip into the
// sandbox, the installed-launcher checks, the failures, and closing during a run.
#include "installer/dialogs/install_dialog.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "installer/core/app_config.h"
#include "installer/core/util.h"
#include "installer/dialogs/file_dialog_helper.h"
#include "installer/dialogs/overide_install_dialog.h"
#include "installer/install/install_registration.h"
#include "installer/testing/test_support.h"
#include "installer/testing/ui_test_driver.h"
#include "platform/process.h"
#include "zu/testing/files.h"

namespace {

namespace fs = std::filesystem;
using zu::installer::testing::Narrow;
using zu::installer::testing::Sandbox;
using zu::installer::testing::UiTestDriver;
using zu::installer::testing::Wide;

// One binary gigabyte; the space cases use 100 GiB as plenty and 1 GiB as too little.
constexpr std::uint64_t kGiB = 1ull << 30;

// A missing control or one that is not a label reads "<missing>", so a wrong name fails a
// comparison instead of crashing the test.
std::wstring LabelText(ui::Window* window, const wchar_t* name) {
    auto* label = window ? dynamic_cast<ui::Label*>(window->FindControl(name)) : nullptr;
    return label ? label->GetText() : L"<missing>";
}

// With ZU_WIZARD_SCREENSHOTS set (the run under Xvfb), saves the window with its pop-ups as
// build/e2e-screenshots/installer/wizard_<name>.png.
void Shot(ui::Window* window, const std::string& name) {
    // Without the variable or without a window, no shot is taken and nothing is drawn for it.
    if (!std::getenv("ZU_WIZARD_SCREENSHOTS") || !window) {
        return;
    }
    // Pending events are handled first so the picture shows the state the case just reached.
    UiTestDriver::ProcessEvents();
    const std::string path = UiTestDriver::SaveScreenshot(UiTestDriver::Grab(window), "wizard_" + name);
    EXPECT_FALSE(path.empty()) << name;
    std::cout << "screenshot: " << path << std::endl;
}

// A control missing from the skin counts as not visible.
bool Visible(ui::Window* window, const wchar_t* name) {
    ui::Control* control = window->FindControl(name);
    return control && control->IsReallyVisible();
}

// The process table a case sees: only the processes it pretends are running, whatever else runs
// on the machine (a player's game beside the tests must not make a case fail).
class FakeProcesses : public zu::platform::ProcessSystem {
public:
    // Counts each read of the table, which the override case uses to wait for several checks; the
    // answer lists only what the case put in running.
    std::optional<std::vector<zu::platform::ProcessEntry>> snapshot() override {
        ++snapshots;
        return running;
    }
    std::string imagePath(int pid) override {
        const auto entry =
            std::find_if(running.begin(), running.end(), [pid](const auto& e) { return e.pid == pid; });
        return entry == running.end() ? std::string() : entry->imagePath;
    }
    // Starting a program goes to the real process system, so the installed launcher script really
    // runs and leaves its mark.
    std::intptr_t shellExecute(const zu::platform::ShellRequest& request) override {
        return zu::platform::posixProcessSystem().shellExecute(request);
    }
    std::vector<zu::platform::ProcessEntry> running;
    int snapshots = 0;
};

class InstallDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        zu::installer::testing::LogText();
        // Cases may share one process (the screenshot run): each works in a folder of its own and
        // starts with no installation registered.
        m_root = Sandbox() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_root);
        // Clears any version a previous case registered, so the installed-launcher check finds
        // nothing unless this case registers one.
        zu::util::WriteRegString(zu::util::kHkeyCurrentUser, zu::installer::UninstallKeyPath(),
                                 L"DisplayVersion", L"");
        ASSERT_TRUE(zu::installer::testing::LoadShippedSkin());
        ASSERT_TRUE(zu::AppConfig::instance().loadConfig());
        ::setenv("ZU_DESKTOP_DIR", (m_root / "Desktop").c_str(), 1);
        ::setenv("ZU_PROGRAMS_DIR", (m_root / "Programs").c_str(), 1);
        ::setenv("ProgramW6432", (m_root / "Program Files").c_str(), 1);
        // With the folders redirected just above, shortcuts and the default install folder land
        // under m_root; setup holds the archiver script and data holds the package zip.
        m_setup = m_root / "setup";
        fs::create_directories(m_setup / "data");
        // The plug-in folder's 7z.exe is a shell script that by default passes every argument to
        // the system's 7zz; cases replace its body to make it fail or wait.
        writeSevenZip("exec 7zz \"$@\"\n");
        setFreeSpace(100 * kGiB);
        // Installed last, so every case starts with the fake table and no running game.
        zu::platform::setProcessSystem(&m_processes);
    }
    void TearDown() override {
        // Windows close and runs are waited for before the fakes are reset, so a run still in
        // progress ends under this case's process table and disk space.
        zu::installer::testing::CloseAllWindows();
        zu::installer::ZuInstaller::WaitForRunsToEnd();
        zu::platform::setProcessSystem(nullptr);
        zu::util::SetAvailableDiskSpaceForTesting({});
        FileDialogHelper::SetPicker({});
    }
    void writeSevenZip(const std::string& body) {
        zu::testing::writeFile(m_setup / "7z.exe", "#!/bin/sh\n" + body);
        // owner_all includes the execute bit that running the script needs.
        fs::permissions(m_setup / "7z.exe", fs::perms::owner_all);
    }
    void setFreeSpace(std::uint64_t bytes) {
        zu::util::SetAvailableDiskSpaceForTesting([bytes](const std::wstring&) { return bytes; });
    }
    // The package: a launcher that leaves a mark when started, its uninstaller, a small game.
    void writePackage() {
        const fs::path source = m_root / "package";
        // The launcher writes its arguments to launcher-started, which the first case waits for
        // after pressing start.
        zu::testing::writeFile(source / "Launcher" / "Launcher.exe",
                               "#!/bin/sh\necho \"$@\" > '" + (m_root / "launcher-started").string() + "'\n");
        fs::permissions(source / "Launcher" / "Launcher.exe", fs::perms::owner_all);
        zu::testing::writeFile(source / "Launcher" / "uninstall.exe", "uninstaller");
        // One MiB of filler, so the finished case can check the copied size exactly.
        zu::testing::writeFile(source / "Client" / "MistharborTales.exe", std::string(1 << 20, 'g'));
        // Zipped from inside the source folder, so Launcher and Client sit at the archive's top
        // and land directly in the install folder.
        const std::string command = "cd '" + source.string() + "' && 7zz a -tzip -mx=1 -bso0 -bsp0 '" +
                                    (m_setup / "data" / "data.zip").string() + "' .";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // An installation the registry knows: its version and a launcher file with the given content.
    void registerInstalled(const fs::path& folder, const std::string& version, const std::string& launcher) {
        // The launcher's content decides the package-name case: an empty file, or one with no
        // package name, counts as the same edition.
        zu::testing::writeFile(folder / "Launcher" / "Launcher.exe", launcher);
        const std::wstring key = zu::installer::UninstallKeyPath();
        const auto hive = zu::util::kHkeyCurrentUser;
        ASSERT_TRUE(zu::util::WriteRegString(hive, key, L"DisplayVersion", zu::util::Utf8ToWide(version)));
        ASSERT_TRUE(zu::util::WriteRegString(hive, key, L"UninstallString",
                                             L"\"" + Wide(folder / "Launcher" / "uninstall.exe") + L"\""));
        ASSERT_TRUE(
            zu::util::WriteRegString(hive, key, L"DisplayIcon", Wide(folder / "Launcher" / "Launcher.exe")));
    }
    // The default command line has no override. The plug-in folder is set after the window is
    // shown, and because open handles no events, no timer tick has run a check yet.
    CInstallDialog* open(const std::vector<std::string>& commandLine = {"setup.exe"}) {
        auto* dialog = new CInstallDialog(commandLine);
        dialog->Create(0, L"", ui::WS_POPUP | ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN, 0, true);
        dialog->CenterWindow();
        dialog->ShowWindow(true, true);
        dialog->installer()->worker()->SetPluginFolder(Wide(m_setup));
        return dialog;
    }
    // Returns null, with a failed expectation, when the window never appears.
    ui::Window* waitForWindow(const wchar_t* className) {
        ui::Window* window = nullptr;
        EXPECT_TRUE(UiTestDriver::WaitUntil([&] {
            return (window = UiTestDriver::FindWindowByClassName(className)) != nullptr;
        })) << Narrow(className);
        return window;
    }
    bool gone(const wchar_t* className) {
        return UiTestDriver::WaitUntil([&] { return !UiTestDriver::FindWindowByClassName(className); });
    }
    // Ticks the agreement box with a click, as a player would, and asserts that the tick took.
    void tick(CInstallDialog* dialog) {
        ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"cbx_agree"));
        ASSERT_TRUE(dynamic_cast<ui::CheckBox*>(dialog->FindControl(L"cbx_agree"))->IsSelected());
    }
    // Where the label points when nothing is registered, under the redirected program files
    // folder.
    fs::path defaultFolder() const { return m_root / "Program Files" / "MistharborTales"; }

    fs::path m_root;
    fs::path m_setup;
    FakeProcesses m_processes;
};

// A full run in a fresh sandbox: the 100 GiB from SetUp shows as "100.00GB", and with nothing
// registered the install click installs directly into the default folder.
TEST_F(InstallDialogTest, TickInstallFinishAndStartTheGame) {
    writePackage();
    CInstallDialog* dialog = open();
    EXPECT_EQ(dialog->GetText(), zu::AppConfig::instance().appName());
    // The plug-in's icon in a small and a large size.
    const QList<QSize> iconSizes = dialog->GetSurface()->windowIcon().availableSizes();
    EXPECT_TRUE(std::any_of(iconSizes.begin(), iconSizes.end(), [](QSize s) { return s.width() <= 32; }));
    EXPECT_TRUE(std::any_of(iconSizes.begin(), iconSizes.end(), [](QSize s) { return s.width() >= 128; }));
    EXPECT_EQ(LabelText(dialog, L"lbl_install_path"), Wide(defaultFolder()));
    EXPECT_EQ(LabelText(dialog, L"lbl_space"), L"100.00GB");
    EXPECT_EQ(LabelText(dialog, L"lbl_space_prefix"), L"所需空间 165MB  |  可用空间 ");
    EXPECT_TRUE(Visible(dialog, L"layout_control"));
    EXPECT_FALSE(Visible(dialog, L"layout_progress"));
    Shot(dialog, "choosing");

    tick(dialog);
    Shot(dialog, "ticked");
    ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_install"));
    EXPECT_TRUE(dialog->IsInstalling());
    EXPECT_TRUE(UiTestDriver::WaitUntil([&] { return Visible(dialog, L"layout_progress"); }));
    // The file label fills once progress reports arrive; the shot is taken only if that happens
    // within a minute.
    if (UiTestDriver::WaitUntil([&] { return !LabelText(dialog, L"lbl_file_info").empty(); }, 60000)) {
        Shot(dialog, "installing");
    }
    EXPECT_FALSE(Visible(dialog, L"btn_install"));
    // During the run the start button is not enabled; OnInstallFinished enables it.
    EXPECT_FALSE(dialog->FindControl(L"btn_startGame")->IsEnabled());

    ASSERT_TRUE(UiTestDriver::WaitUntil(
        [&] { return LabelText(dialog, L"lbl_progress_percent") == L"安装完成!"; }, 60000))
        << Narrow(LabelText(dialog, L"lbl_progress_percent"));
    EXPECT_FALSE(dialog->IsInstalling());
    EXPECT_EQ(LabelText(dialog, L"lbl_file_info"), L"");
    Shot(dialog, "finished");
    EXPECT_EQ(dynamic_cast<ui::Progress*>(dialog->FindControl(L"progress_install"))->GetValue(), 100.0);
    EXPECT_EQ(fs::file_size(defaultFolder() / "Client" / "MistharborTales.exe"), 1u << 20);
    EXPECT_TRUE(fs::is_regular_file(defaultFolder() / "Launcher" / "uninstall.exe"));

    // Enabling may lag behind the finish label, so the click waits for it.
    ASSERT_TRUE(
        UiTestDriver::WaitUntil([&] { return dialog->FindControl(L"btn_startGame")->IsReallyEnabled(); }));
    ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_startGame"));
    // Pressing start closes the wizard and runs the packaged launcher from the install folder.
    EXPECT_TRUE(gone(L"CInstallDialog"));
    EXPECT_TRUE(UiTestDriver::WaitUntil([&] { return fs::exists(m_root / "launcher-started"); }, 60000));
}

// Cancel and then agree on the same window: cancelling leaves the box unticked with no run, and
// agreeing ticks it and, with nothing registered, starts the run.
TEST_F(InstallDialogTest, UntickedInstallAsksForTheAgreementFirst) {
    writePackage();
    CInstallDialog* dialog = open();
    for (const bool agree : {false, true}) {
        ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_install"));
        ui::Window* request = waitForWindow(L"CProtocalAgreeDialog");
        ASSERT_NE(request, nullptr);
        Shot(dialog, "agreement_request");
        ASSERT_TRUE(UiTestDriver::ClickControl(request, agree ? L"btn_agree" : L"btn_cancel"));
        EXPECT_TRUE(gone(L"CProtocalAgreeDialog"));
        EXPECT_EQ(dynamic_cast<ui::CheckBox*>(dialog->FindControl(L"cbx_agree"))->IsSelected(), agree);
        EXPECT_EQ(dialog->IsInstalling(), agree);
    }
    EXPECT_TRUE(UiTestDriver::WaitUntil(
        [&] { return LabelText(dialog, L"lbl_progress_percent") == L"安装完成!"; }, 60000));
}

// Each case registers an installation in another folder, opens a fresh wizard and checks which
// question the install click leads to; the wizard must end each time without installing.
TEST_F(InstallDialogTest, InstalledLauncherLeadsToThePromptOrTheOverwriteDialog) {
    const fs::path installed = m_root / "Games" / "MistharborTales";
    const std::string otherEdition = R"({"packageName":"com.vostra.lumo.corvista.pc"})";
    const struct {
        const char* version;
        std::string launcher;
        const wchar_t* expectedWindow;
        std::wstring message;  // of the overwrite dialog
    } cases[] = {
        {"1.2.1", "", L"CMessageBoxDialog", L""},
        {"1.3", "", L"CMessageBoxDialog", L""},
        {"1.2.0", "no package name here", L"COverideInstallDialog",
         L"您已安装旧版启动器，是否覆盖安装新版本？"},
        {"abc", R"({"packageName":"com.vostra.lumo.pc"})", L"COverideInstallDialog",
         L"您已安装旧版启动器，是否覆盖安装新版本？"},
        {"1.0", otherEdition, L"COverideInstallDialog",
         L"您已安装了Corvista版本的《雾港传说》，即将安装官方版本，覆盖安装后将无法继续使用Corvista账号登录，"
         L"是否继续？"},
        {"1.0", R"({"packageName":"com.unknown.pc"})", L"COverideInstallDialog",
         L"检测到您已安装《雾港传说》的不同版本，覆盖安装后将无法使用原账号登录，是否继续？"},
    };
    // By these cases the configured version is newer than 1.2.0 and not newer than 1.2.1. "1.2.1"
    // and "1.3" give the newer-version box, while "1.2.0" and "abc" (parsed as 0) give the
    // overwrite dialog; the last two cases differ only in the launcher's package name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + (" " + c.launcher));
        // Overwrites the previous case's registration and launcher file.
        registerInstalled(installed, c.version, c.launcher);
        CInstallDialog* dialog = open();
        EXPECT_EQ(LabelText(dialog, L"lbl_install_path"),
                  Wide(installed));  // the default is the installation
        tick(dialog);
        ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_install"));
        ui::Window* shown = waitForWindow(c.expectedWindow);
        ASSERT_NE(shown, nullptr);
        Shot(dialog, std::string("installed_") + c.version + "_" + std::to_string(c.launcher.size()));
        EXPECT_FALSE(dialog->IsInstalling());
        if (std::wstring(c.expectedWindow) == L"CMessageBoxDialog") {
            EXPECT_EQ(LabelText(shown, L"lb_message_content"), L"您已安装新版的启动器。");
        } else {
            EXPECT_EQ(LabelText(shown, L"lb_message"), c.message);
            EXPECT_EQ(LabelText(shown, L"lb_sub_message_content"),
                      L"已安装启动器版本: " + zu::util::Utf8ToWide(c.version));
            // Refusing ends the wizard without installing.
            ASSERT_TRUE(UiTestDriver::ClickControl(shown, L"btn_cancel"));
        }
        // The box's OK also starts the installed launcher before the wizard closes.
        if (std::wstring(c.expectedWindow) == L"CMessageBoxDialog") {
            ASSERT_TRUE(UiTestDriver::ClickControl(shown, L"btn_ok"));
        }
        // Both the refusal and the box end the wizard, so each case starts with a new dialog.
        EXPECT_TRUE(gone(L"CInstallDialog"));
        EXPECT_FALSE(fs::exists(installed / "Client"));
    }
}

TEST_F(InstallDialogTest, ConfirmedOverwriteInstallsIntoTheInstalledFolder) {
    writePackage();
    const fs::path installed = m_root / "Old" / "MistharborTales";
    registerInstalled(installed, "1.0.3", "old launcher");
    CInstallDialog* dialog = open();
    // Moving the label away from the installed folder shows that confirming puts the installed
    // folder back and that the run follows the label.
    dynamic_cast<ui::Label*>(dialog->FindControl(L"lbl_install_path"))->SetText(Wide(defaultFolder()));
    tick(dialog);
    ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_install"));
    ui::Window* question = waitForWindow(L"COverideInstallDialog");
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(UiTestDriver::ClickControl(question, L"btn_ok"));
    EXPECT_EQ(LabelText(dialog, L"lbl_install_path"), Wide(installed));
    ASSERT_TRUE(UiTestDriver::WaitUntil(
        [&] { return LabelText(dialog, L"lbl_progress_percent") == L"安装完成!"; }, 60000));
    EXPECT_TRUE(fs::is_regular_file(installed / "Client" / "MistharborTales.exe"));
    EXPECT_FALSE(fs::exists(defaultFolder()));
}

// A failed run (too little space, a broken 7-Zip) shows its message with "重试"; after it the
// choosing view is back with the box still ticked, and a second try goes through.
TEST_F(InstallDialogTest, FailureShowsRetryAndTheNextTrySucceeds) {
    // Each case breaks one thing and sees the run fail, checks the restored view, then repairs the
    // fault and installs in the same window.
    writePackage();
    const struct {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> repair;
        std::wstring message;
    } cases[] = {
        {"not enough space", [&] { setFreeSpace(1 * kGiB); }, [&] { setFreeSpace(100 * kGiB); },
         L"空间不足,请预留至少20GB的存储空间。"},
        {"7-Zip fails", [&] { writeSevenZip("exit 2\n"); }, [&] { writeSevenZip("exec 7zz \"$@\"\n"); }, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        CInstallDialog* dialog = open();
        tick(dialog);
        ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_install"));
        ui::Window* box = waitForWindow(L"CMessageBoxDialog");
        ASSERT_NE(box, nullptr);
        Shot(dialog, std::string("failed_") + (c.message.empty() ? "7zip" : "space"));
        EXPECT_EQ(LabelText(box, L"lb_title"), L"错误");
        EXPECT_EQ(LabelText(box, L"btn_ok"), L"重试");
        if (!c.message.empty()) {
            EXPECT_EQ(LabelText(box, L"lb_message_content"), c.message);
        } else {
            // The archiver's failure text is not fixed here, only that a message is shown.
            EXPECT_FALSE(LabelText(box, L"lb_message_content").empty());
        }
        EXPECT_FALSE(dialog->IsInstalling());
        ASSERT_TRUE(UiTestDriver::ClickControl(box, L"btn_ok"));
        // Under a busy X server the first press on a box that just opened was seen lost once:
        // a player presses again.
        if (!UiTestDriver::WaitUntil(
                [&] { return !UiTestDriver::FindWindowByClassName(L"CMessageBoxDialog"); }, 3000)) {
            UiTestDriver::ClickControl(box, L"btn_ok");
        }
        EXPECT_TRUE(gone(L"CMessageBoxDialog"));
        EXPECT_TRUE(UiTestDriver::WaitUntil([&] { return Visible(dialog, L"btn_install"); }));
        EXPECT_TRUE(Visible(dialog, L"layout_control"));
        EXPECT_FALSE(Visible(dialog, L"btn_startGame"));
        // The tick survives the error, so the second click installs without asking for the
        // agreement.
        EXPECT_TRUE(dynamic_cast<ui::CheckBox*>(dialog->FindControl(L"cbx_agree"))->IsSelected());

        c.repair();
        ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_install"));
        EXPECT_TRUE(UiTestDriver::WaitUntil(
            [&] { return LabelText(dialog, L"lbl_progress_percent") == L"安装完成!"; }, 60000));
        dialog->Close();
        EXPECT_TRUE(gone(L"CInstallDialog"));
        // A run that outlived the wait above must not write into the next case's folder.
        zu::installer::ZuInstaller::WaitForRunsToEnd();
        // Removes this case's installation and registration, so the next case's click installs
        // again instead of finding this one.
        fs::remove_all(defaultFolder());
        zu::util::WriteRegString(zu::util::kHkeyCurrentUser, zu::installer::UninstallKeyPath(),
                                 L"DisplayVersion", L"");
    }
}

TEST_F(InstallDialogTest, RunningGameIsRefusedAtStart) {
    // The fake table lists the game's image name, so the first check of a run without -override
    // refuses.
    m_processes.running.push_back({999999, 1, "MistharborTales.exe", ""});
    open();
    ui::Window* box = waitForWindow(L"CMessageBoxDialog");
    ASSERT_NE(box, nullptr);
    Shot(UiTestDriver::FindWindowByClassName(L"CInstallDialog"), "game_running");
    EXPECT_EQ(LabelText(box, L"lb_message_content"), L"检测到游戏正在运行中,请先退出后重试。");
    ASSERT_TRUE(UiTestDriver::ClickControl(box, L"btn_ok"));
    EXPECT_TRUE(gone(L"CInstallDialog"));
}

// The launcher's self-update: the launcher that started the run may still be ending at the first
// checks. The run waits for it, then installs over the installation at once, without a question.
TEST_F(InstallDialogTest, OverrideRunWaitsForTheEndingLauncherThenInstallsOverAtOnce) {
    writePackage();
    registerInstalled(defaultFolder(), zu::AppConfig::instance().appVersion(), "old launcher");
    m_processes.running.push_back({999999, 1, "MistharborTales.exe", ""});
    // With -override the first checks wait instead of refusing.
    CInstallDialog* dialog = open({"setup.exe", "-override"});
    // Three or more table reads with no box shown mean the run is still waiting, neither refusing
    // nor installing.
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return m_processes.snapshots >= 3; }, 60000));
    EXPECT_EQ(UiTestDriver::FindWindowByClassName(L"CMessageBoxDialog"), nullptr);
    EXPECT_FALSE(dialog->IsInstalling());

    // Emptying the table lets the next tick pass. The registered version equals the configured
    // one, which a normal run would answer with the newer-version box, but the override path
    // installs at once with no dialog.
    m_processes.running.clear();
    ASSERT_TRUE(UiTestDriver::WaitUntil(
        [&] { return LabelText(dialog, L"lbl_progress_percent") == L"安装完成!"; }, 60000))
        << Narrow(LabelText(dialog, L"lbl_progress_percent"));
    EXPECT_EQ(UiTestDriver::FindWindowByClassName(L"CMessageBoxDialog"), nullptr);
    EXPECT_EQ(UiTestDriver::FindWindowByClassName(L"COverideInstallDialog"), nullptr);
    // The run replaced the registered launcher's content.
    EXPECT_NE(zu::testing::readFile(defaultFolder() / "Launcher" / "Launcher.exe"), "old launcher");
}

// Closing the window while 7-Zip still runs: the run goes on to its end, its late messages find no
// window (the error text's copy is freed), and nothing touches the deleted dialog.
TEST_F(InstallDialogTest, ClosingDuringARunLeavesTheRunToFinishAlone) {
    writePackage();
    const fs::path gate = m_root / "gate";
    // The script waits for the gate file and then fails, so the error arrives only after the
    // window is closed.
    writeSevenZip("while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\nexit 2\n");
    CInstallDialog* dialog = open();
    tick(dialog);
    ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_install"));
    ASSERT_TRUE(dialog->IsInstalling());
    // The close comes while the run is in progress and m_bInstalling is set.
    ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_close"));
    EXPECT_TRUE(gone(L"CInstallDialog"));
    // Releases the archiver; the run ends in an error posted to a window that no longer exists.
    zu::testing::writeFile(gate, "");
    zu::installer::ZuInstaller::WaitForRunsToEnd();
    // Handles anything still queued, so a late message is processed now, inside this case.
    UiTestDriver::ProcessEvents();
}

TEST_F(InstallDialogTest, PickedFolderFollowsThePathRule) {
    CInstallDialog* dialog = open();
    // Four 30-character names make a path wider than the label, used for the eliding check at the
    // end.
    const std::wstring longFolder = L"/Games/" + std::wstring(30, L'a') + L"/" + std::wstring(30, L'b') +
                                    L"/" + std::wstring(30, L'c') + L"/" + std::wstring(30, L'd');
    std::vector<std::wstring> answers = {
        L"/游戏",       L"/Games/Mi:st",     L"/Games/con.dat", L"/Games/CONIN$", L"\\\\a|b\\share",
        L"/Games.",     L"\\\\srv\\share",   L"Games",          L"D:\\Games",     L"D:/Games",
        L"/Games/a\\b", L"/Games (x86)/[1]", longFolder};
    // Counts picker calls; each call hands out the next answer, in order.
    int asked = 0;
    FileDialogHelper::SetPicker([&](ui::HWND, const std::wstring&, const std::wstring& title) {
        EXPECT_EQ(title, L"选择文件夹");
        return FolderPick{0, answers.at(asked++)};
    });
    // Refused with the path rule's text, then (names the system forbids: a character, device names,
    // a UNC server name, a trailing dot; a share; relative folders, a drive letter's too; a name
    // holding a backslash, which would become two folders) with the folder text; the picker opens
    // again by itself after each.
    const std::wstring folderText = L"创建文件失败，请检查安装目录后重试。";
    const struct {
        const char* shot;
        std::wstring message;
    } refusals[] = {
        {"path_refused", L"该游戏不支持中文和特殊字符路径，请重新选择。"},
        {"path_forbidden_name", folderText},
        {"path_device_name", folderText},
        {"path_console_device_name", folderText},
        {"path_forbidden_server_name", folderText},
        {"path_trailing_dot", folderText},
        {"path_share", folderText},
        {"path_relative", folderText},
        {"path_drive_letter", folderText},
        {"path_drive_letter_slashes", folderText},
        {"path_backslash_in_name", folderText},
    };
    // One click starts the whole chain: each refusal's button reopens the picker by timer, so no
    // further browse click is needed until the twelfth answer is accepted.
    ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_browse"));
    for (const auto& refusal : refusals) {
        ui::Window* box = waitForWindow(L"CMessageBoxDialog");
        ASSERT_NE(box, nullptr) << refusal.shot;
        Shot(dialog, refusal.shot);
        EXPECT_EQ(LabelText(box, L"lb_message_content"), refusal.message);
        EXPECT_EQ(LabelText(box, L"btn_ok"), L"重新选择");
        EXPECT_EQ(LabelText(dialog, L"lbl_install_path"), Wide(defaultFolder()));
        ASSERT_TRUE(UiTestDriver::ClickControl(box, L"btn_ok"));
        ASSERT_TRUE(gone(L"CMessageBoxDialog"));
    }
    // Eleven refusals plus the accepted "/Games (x86)/[1]" make twelve picks, and the game's
    // folder name is then appended.
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return asked == 12; }));
    EXPECT_TRUE(UiTestDriver::WaitUntil(
        [&] { return LabelText(dialog, L"lbl_install_path") == L"/Games (x86)/[1]/MistharborTales"; }));

    // A path wider than the label loses its middle, never the game folder at its end.
    ASSERT_TRUE(UiTestDriver::ClickControl(dialog, L"btn_browse"));
    // The thirteenth answer, picked after a new click, passes both checks.
    ASSERT_TRUE(UiTestDriver::WaitUntil(
        [&] { return LabelText(dialog, L"lbl_install_path") == longFolder + L"/MistharborTales"; }));
    auto* label = dynamic_cast<ui::Label*>(dialog->FindControl(L"lbl_install_path"));
    ASSERT_NE(label, nullptr);
    const std::wstring shown = label->GetShownText();
    EXPECT_NE(shown, label->GetText());
    // The shown text keeps both its start and its end, so the middle is what the label cut.
    EXPECT_EQ(shown.rfind(L"/Games/aaa", 0), 0u) << Narrow(shown);
    EXPECT_EQ(shown.substr(shown.size() - 20), L"dddd/MistharborTales") << Narrow(shown);
    Shot(dialog, "path_long");
}

// The pure rules with worked cases: version order with missing or non-number pieces, the path
// characters, the folder building, the free-space format and override detection.
TEST(InstallDialogRules, VersionsPathsSpaceAndOverride) {
    const struct {
        const wchar_t* configured;
        const wchar_t* installed;
        bool newer;
    } versions[] = {
        {L"1.2", L"1.2.0", false},   {L"1.9", L"1.10", false}, {L"1.2.1", L"abc", true},
        {L"1.2.1", L"1.2.1", false}, {L"", L"", false},        {L"2", L"1.9.9", true},
        {L"1.0.3", L"1..3", false},  {L"0", L"", false},
    };
    // "1.2.1" against "abc": abc parses to 0, so 1 > 0 decides; "1.0.3" and "1..3" both give 1, 0,
    // 3 and so are equal.
    for (const auto& v : versions) {
        EXPECT_EQ(CInstallDialog::IsConfiguredVersionNewer(v.configured, v.installed), v.newer)
            << Narrow(v.configured) << " vs " << Narrow(v.installed);
    }
    EXPECT_EQ(CInstallDialog::ParseVersion(L"1.2.10"), (std::vector<int>{1, 2, 10}));
    EXPECT_EQ(CInstallDialog::ParseVersion(L"1..3"), (std::vector<int>{1, 0, 3}));
    EXPECT_EQ(CInstallDialog::ParseVersion(L"1.2a.x"), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(CInstallDialog::ParseVersion(L"1.2."), (std::vector<int>{1, 2}));
    // stoi skips the space before 7 and overflows on the second piece, which then counts as 0.
    EXPECT_EQ(CInstallDialog::ParseVersion(L" 7.99999999999"), (std::vector<int>{7, 0}));
    EXPECT_TRUE(CInstallDialog::ParseVersion(L"").empty());

    const struct {
        const wchar_t* path;
        bool ok;
    } paths[] = {
        {L"D:\\Games (x86)\\[1]", true},
        {L"D:\\游戏", false},
        {L"D:\\A&B", false},
        {L"/home/u/$x_{y}-1.0;", false},
        {L"/home/u/$x_{y}-1.0", true},
        {L"D:\\Spiele\\Über", false},
        {L"C:\\", true},
    };
    for (const auto& p : paths) {
        EXPECT_EQ(CInstallDialog::IsSupportedInstallPath(p.path), p.ok) << Narrow(p.path);
    }
    EXPECT_EQ(CInstallDialog::InstallPathFor(L"D:\\Games\\X", L"X"), L"D:/Games/X/X");
    EXPECT_EQ(CInstallDialog::InstallPathFor(L"D:\\", L"X"), L"D:/X");
    EXPECT_EQ(CInstallDialog::InstallPathFor(L"/opt/games/", L"X"), L"/opt/games/X");

    EXPECT_EQ(CInstallDialog::FormatFreeSpace(kGiB), L"1.00GB");
    // One byte under a GiB stays below the GB switch, and 1023.999... MB rounds to 1024.00 at two
    // places.
    EXPECT_EQ(CInstallDialog::FormatFreeSpace(kGiB - 1), L"1024.00MB");
    EXPECT_EQ(CInstallDialog::FormatFreeSpace(0), L"0.00MB");
    EXPECT_EQ(CInstallDialog::FormatFreeSpace(12 * kGiB + kGiB / 3), L"12.33GB");

    EXPECT_TRUE(CInstallDialog::IsOverrideCommandLine({"setup.exe", "-override"}));
    EXPECT_TRUE(CInstallDialog::IsOverrideCommandLine({"setup.exe", "/x", "-override"}));
    EXPECT_FALSE(CInstallDialog::IsOverrideCommandLine({"C:/a-override/setup.exe"}));
    EXPECT_FALSE(CInstallDialog::IsOverrideCommandLine({"setup.exe", "--no-override"}));
    // A lone "-override" is the program path at index 0, so it does not count.
    EXPECT_FALSE(CInstallDialog::IsOverrideCommandLine({"-override"}));
}

}  // namespace
