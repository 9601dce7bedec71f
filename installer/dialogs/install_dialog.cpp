/*
 * Runs the install wizard's main window. It loads the skin's controls and runs the start checks
 * from a one-shot timer. An install click then passes through the agreement, the look for an
 * installed launcher and the overwrite questions before it reaches Install. Install hands the
 * folder to ZuInstaller, whose worker callbacks capture only the window handle and report through
 * WM_INSTALL_PROGRESS, WM_INSTALL_FINISH and WM_INSTALL_ERROR, so all control changes happen on
 * the window's thread. m_bInstalling blocks a second start between Install and the finish or
 * error, and each question is an owned pop-up whose result callback picks the next step.
 */
#include "installer/dialogs/install_dialog.h"

#include <QBuffer>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "installer/core/app_config.h"
#include "installer/core/file_util.h"
#include "installer/core/log.h"
#include "installer/core/resources.h"
#include "installer/core/util.h"
#include "installer/dialogs/agreement_links.h"
#include "installer/dialogs/file_dialog_helper.h"
#include "installer/dialogs/message_box_dialog.h"
#include "installer/dialogs/overide_install_dialog.h"
#include "installer/dialogs/protocal_agree_dialog.h"
#include "installer/tracking/install_tracking.h"
#include "platform/process.h"

namespace {

using zu::util::Utf8ToWide;

// Shared by every pop-up the wizard opens through CreatePopup, so all of its boxes get the same
// caption and system menu.
constexpr std::uint32_t kPopupStyle = ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CLIPSIBLINGS |
                                      ui::WS_CLIPCHILDREN | ui::WS_CAPTION | ui::WS_SYSMENU;

// Creates a pop-up over owner the way every box of the wizard is opened.
template <typename Dialog>
Dialog* CreatePopup(Dialog* dialog, ui::HWND owner) {
    // The pointer comes back unchanged so creation reads as one expression; callers then fill in
    // the box, center it and show it themselves.
    dialog->Create(owner, L"", kPopupStyle, 0, true, ui::UiRect());
    return dialog;
}

// The plug-in's own icon (group icon 104) with every size it holds, so the title bar takes a
// small one and the task bar a large one; a null icon when the plug-in carries none.
QIcon ModuleIcon() {
    // Looks up the raw group icon bytes; a null result means the module has no such resource, and
    // InitWindow then leaves the window icon alone.
    const auto bytes = zu::installer::FindResource("ICON", 104);
    if (!bytes) {
        return {};
    }
    // fromRawData does not copy, so bytes must stay alive while the reader works; it does, as a
    // local of this function.
    QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<int>(bytes->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QIcon icon;
    // A reader that cannot count its frames reports 0 or less; the max still gives one read, so a
    // single-image icon loads anyway.
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        // The first image is read where the reader already stands; each later one needs a jump,
        // and a failed jump ends the loop with the sizes gathered so far.
        if (i > 0 && !reader.jumpToImage(i)) {
            break;
        }
        const QImage image = reader.read();
        // Frames that fail to decode are skipped, so the icon may hold fewer sizes than the
        // resource lists.
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

// Example: "C:/Games/X" gives "C:/Games/X/Launcher/Launcher.exe"; the folder is used as given,
// with a forward slash added after it.
std::wstring LauncherPath(const std::wstring& installDir) {
    return installDir + L"/" + L"Launcher/" + L"Launcher" + L".exe";
}

}  // namespace

// Delegates with the process's own arguments, so a normal start and a test that passes a vector go
// through the same override detection.
CInstallDialog::CInstallDialog() : CInstallDialog(zu::platform::commandLineArguments()) {}

// The override flag is fixed before the window exists, because the start checks at the first timer
// tick already depend on it.
CInstallDialog::CInstallDialog(const std::vector<std::string>& commandLine)
    : m_bOverride(IsOverrideCommandLine(commandLine)) {}

CInstallDialog::~CInstallDialog() = default;

std::wstring CInstallDialog::GetWindowClassName() const {
    return L"CInstallDialog";
}
std::wstring CInstallDialog::GetSkinFolder() {
    return L"dialogs";
}
std::wstring CInstallDialog::GetSkinFile() {
    return L"install.xml";
}

// The base call ends by deleting the dialog, so no member may be touched after it; the quit
// message then ends the message loop and the wizard.
void CInstallDialog::OnFinalMessage(ui::HWND hWnd) {
    ui::WindowImplBase::OnFinalMessage(hWnd);  // deletes this
    ui::PostQuitMessage(0);
}

// Every control lookup may return null, and each later use checks for that, so a skin without some
// control still opens.
void CInstallDialog::InitWindow() {
    const zu::AppConfig& config = zu::AppConfig::instance();
    SetText(config.appName());
    if (const QIcon icon = ModuleIcon(); !icon.isNull()) {
        SetIcon(icon);
    }
    if (auto* close = FindControlAs<ui::Button>(L"btn_close")) {
        close->AttachClick([this](const ui::EventArgs&) {
            Close(ui::IDOK);
            return true;
        });
    }
    if (auto* minimize = FindControlAs<ui::Button>(L"btn_min")) {
        minimize->AttachClick([this](const ui::EventArgs&) {
            ui::ShowWindow(GetHWND(), ui::SW_MINIMIZE);
            return true;
        });
    }
    // Kept as members because Install, OnInstallFinished and OnInstallError later switch their
    // visibility and state.
    m_pBtnInstall = FindControlAs<ui::Button>(L"btn_install");
    if (m_pBtnInstall) {
        m_pBtnInstall->AttachClick([this](const ui::EventArgs&) { return OnBtnInstallClick(); });
    }
    m_pBtnStartGame = FindControlAs<ui::Button>(L"btn_startGame");
    if (m_pBtnStartGame) {
        m_pBtnStartGame->AttachClick([this](const ui::EventArgs&) {
            StartGame();
            return true;
        });
    }
    if (auto* browse = FindControlAs<ui::Button>(L"btn_browse")) {
        browse->AttachClick([this](const ui::EventArgs&) {
            OnBtnBrowseClick();
            return true;
        });
    }
    m_pCbxAgree = FindControlAs<ui::CheckBox>(L"cbx_agree");
    m_pProgressInstall = FindControlAs<ui::AnimatedProgress>(L"progress_install");
    m_pLayoutControl = FindControlAs<ui::Box>(L"layout_control");
    m_pLayoutProgress = FindControlAs<ui::Box>(L"layout_progress");
    m_pLblInstallPath = FindControlAs<ui::Label>(L"lbl_install_path");
    m_pEditProtocal = FindControlAs<ui::RichEdit>(L"edit_protocal");

    if (m_pEditProtocal) {
        m_pEditProtocal->SetNoCaretReadonly();
        // A clicked link in the agreement text is resolved by a helper against the position in
        // m_pEditProtocal.
        m_pEditProtocal->AttachCustomLinkClick([this](const ui::EventArgs& args) {
            return zu::installer::OpenCustomLinkAt(m_pEditProtocal, args);
        });
        m_pEditProtocal->SetText(zu::installer::InstallAgreementMarkup(Utf8ToWide(config.protocolUrl()),
                                                                       Utf8ToWide(config.privacyUrl())));
    }

    // Created before UpdateSpaceLabel below, which returns early when there is no installer.
    m_pInstaller = std::make_unique<zu::installer::ZuInstaller>();
    if (m_pInstaller && m_pLblInstallPath) {
        // m_installPath starts as the installer's default folder and is where the browse dialog
        // opens; the label shows it only when it is not empty.
        m_installPath = m_pInstaller->GetDefaultInstallPath();
        if (!m_installPath.empty()) {
            m_pLblInstallPath->SetText(m_installPath);
        }
    }

    m_pLblSpace = FindControlAs<ui::Label>(L"lbl_space");
    m_pLblProgressPercent = FindControlAs<ui::Label>(L"lbl_progress_percent");
    m_pLblFileInfo = FindControlAs<ui::Label>(L"lbl_file_info");
    // With an empty path the label reads "0.00MB".
    UpdateSpaceLabel();
    // The start checks are deferred to this one-shot timer, kTimerDelayMs after the window is
    // built; the timer's handler kills it before calling CheckGameRunning.
    ui::SetTimer(GetHWND(), TIMER_CHECK_GAME_RUNNING, kTimerDelayMs);
}

// Handles the three worker messages and the two timers, then always passes the message to the base
// class so its own handling still runs.
ui::LRESULT CInstallDialog::HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) {
    switch (uMsg) {
        case WM_INSTALL_PROGRESS: {
            const int percent = static_cast<int>(wParam);
            // This pointer is valid only during this call. The worker sends progress and does not
            // post it, and its text stays alive in the worker until SendMessageW returns, so the
            // text is read here and never kept.
            const auto* text = reinterpret_cast<const std::wstring*>(lParam);
            if (m_pProgressInstall) {
                m_pProgressInstall->SetValue(static_cast<double>(percent));
                m_pProgressInstall->Invalidate();
            }
            if (m_pLblFileInfo && text) {
                m_pLblFileInfo->SetText(*text);
            }
            if (m_pLblProgressPercent) {
                m_pLblProgressPercent->SetText(std::to_wstring(percent) + L"%");
            }
            break;
        }
        case WM_INSTALL_FINISH:
            OnInstallFinished();
            break;
        case WM_INSTALL_ERROR:
            if (lParam) {
                // Takes ownership of the string posted by the error callback and deletes it when
                // this block ends, after OnInstallError has used it; a null lParam is dropped.
                const std::unique_ptr<std::wstring> message(reinterpret_cast<std::wstring*>(lParam));
                OnInstallError(*message);
            }
            break;
        case ui::WM_TIMER:
            if (wParam == TIMER_CHECK_GAME_RUNNING) {
                // Killing the timer first makes each timer fire once; CheckGameRunning and the
                // browse refusal re-arm it when they need another tick.
                ui::KillTimer(GetHWND(), TIMER_CHECK_GAME_RUNNING);
                CheckGameRunning();
            } else if (wParam == TIMER_REOPEN_BROWSE) {
                ui::KillTimer(GetHWND(), TIMER_REOPEN_BROWSE);
                OnBtnBrowseClick();
            }
            break;
        default:
            break;
    }
    return ui::WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

// Runs at each TIMER_CHECK_GAME_RUNNING tick. A normal run with the game running refuses at the
// first tick, and the refusal's OK closes the wizard.
void CInstallDialog::CheckGameRunning() {
    if (m_pInstaller && zu::installer::ZuInstaller::IsGameRunning()) {
        // The launcher's self-update starts this run and then ends: it may still be on its way
        // out (and its program file busy) at the first check.
        if (m_bOverride && ++m_runningChecks * kTimerDelayMs < kOverrideExitWaitMs) {
            ui::SetTimer(GetHWND(), TIMER_CHECK_GAME_RUNNING, kTimerDelayMs);
            return;
        }
        ShowMessageBox(
            L"错误", L"检测到游戏正在运行中,请先退出后重试。", [this] { Close(ui::IDOK); }, L"");
        return;
    }
    // Reached only when nothing is running; a normal run then waits for the install button.
    CheckOverwriteInstall();
}

// An override run skips the agreement and the installed-launcher check, and installs at once into
// the folder that Install resolves, tracked as an update.
void CInstallDialog::CheckOverwriteInstall() {
    if (!m_bOverride) {
        return;
    }
    ZU_LOG_INFO << L"检测到覆盖安装参数，直接开始安装";
    zu::installer::TrackClickStartInstall(zu::installer::kUpdateResourceUpdate);
    Install();
}

// Always returns true, so the click counts as handled whatever happens; a click during a run is
// ignored.
bool CInstallDialog::OnBtnInstallClick() {
    if (m_bInstalling) {
        return true;
    }
    if (!m_pCbxAgree) {
        ZU_LOG_ERROR << "CheckBox control is null.";
        return true;
    }
    // A ticked box goes straight to the installed-launcher check; an unticked one asks first in a
    // pop-up and takes the same path only on agreement.
    if (m_pCbxAgree->IsSelected()) {
        CheckInstalledLauncher();
        return true;
    }
    const zu::AppConfig& config = zu::AppConfig::instance();
    auto* agree = CreatePopup(
        new CProtocalAgreeDialog(Utf8ToWide(config.protocolUrl()), Utf8ToWide(config.privacyUrl())),
        GetHWND());
    agree->SetResultCallback(ToWeakCallback([this](bool agreed) {
        if (!agreed) {
            ZU_LOG_INFO << L"用户取消同意协议";
            return;
        }
        if (m_pCbxAgree) {
            // Ticking here means a retry after an error does not ask for the agreement again.
            m_pCbxAgree->Selected(true, false);
        }
        CheckInstalledLauncher();
        ZU_LOG_INFO << L"用户已同意协议";
    }));
    agree->CenterWindow();
    agree->ShowWindow(true, true);
    return true;
}

// The listener is set before the query so the answer cannot miss it; when no installation is
// found, the wizard installs into the chosen folder.
void CInstallDialog::CheckInstalledLauncher() {
    if (!m_pInstaller) {
        return;
    }
    m_pInstaller->SetInstalledInfoListener(
        ToWeakCallback([this](bool found, const std::wstring& version, const std::wstring& installDir) {
            if (found) {
                CompareInstalledLauncher(version, installDir);
            } else {
                Install();
            }
        }));
    m_pInstaller->QueryInstalledInfo();
}

// Splits on '.' with getline, so "1..3" gives 1, 0, 3 and a trailing dot adds nothing ("1.2."
// gives 1, 2). stoi reads a leading number and throws when there is none or on overflow; both
// cases become 0, so " 7.99999999999" gives 7, 0.
std::vector<int> CInstallDialog::ParseVersion(const std::wstring& version) {
    std::vector<int> parts;
    std::wstringstream stream(version);
    std::wstring piece;
    while (std::getline(stream, piece, L'.')) {
        int value = 0;
        try {
            value = std::stoi(piece, nullptr, 10);
        } catch (...) {
            value = 0;
        }
        parts.push_back(value);
    }
    return parts;
}

// Compares piece by piece with the shorter list padded by 0, and the first difference decides.
// "1.9" against "1.10" is 9 < 10, so false; "1.2" against "1.2.0" is equal, so false; "2" against
// "1.9.9" is true.
bool CInstallDialog::IsConfiguredVersionNewer(const std::wstring& configured, const std::wstring& installed) {
    const std::vector<int> a = ParseVersion(configured);
    const std::vector<int> b = ParseVersion(installed);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

// Runs when an installation is registered: an equal or newer installed version only offers to
// start it, while an older one leads to the overwrite question.
void CInstallDialog::CompareInstalledLauncher(const std::wstring& installedVersion,
                                              const std::wstring& installedDir) {
    const zu::AppConfig& config = zu::AppConfig::instance();
    // Equal versions count as not newer, so the same version already installed also ends in the
    // prompt.
    if (!IsConfiguredVersionNewer(Utf8ToWide(config.appVersion()), installedVersion)) {
        ShowNewerVersionPrompt(installedDir);
        return;
    }
    const std::wstring launcher = LauncherPath(installedDir);
    // The package name comes from the launcher's version info first, and from its PE data when
    // that gives nothing or an empty name.
    std::optional<std::string> package = zu::util::ReadPackageNameFromVersionInfo(launcher);
    if (!package || package->empty()) {
        package = zu::util::ReadPackageNameFromPE(launcher);
    }
    const std::wstring installedPackage = package ? Utf8ToWide(*package) : std::wstring();
    // An empty or matching package name counts as the same edition and keeps the overwrite
    // dialog's own message; only a different name gets the cross-edition text.
    if (installedPackage.empty() || installedPackage == Utf8ToWide(config.packageName())) {
        ShowOverwriteDialog(installedVersion, installedDir, false, L"");
    } else {
        ShowOverwriteDialog(installedVersion, installedDir, true, installedPackage);
    }
}

// installedDir is captured by value because the box outlives this call; OK starts the installed
// launcher and then ends the wizard.
void CInstallDialog::ShowNewerVersionPrompt(const std::wstring& installedDir) {
    ShowMessageBox(
        L"提示", L"您已安装新版的启动器。",
        [this, installedDir] {
            if (m_pInstaller) {
                zu::installer::ZuInstaller::ExitAndRunApp(installedDir);
            }
            Close(ui::IDOK);
        },
        L"");
}

void CInstallDialog::ShowOverwriteDialog(const std::wstring& installedVersion,
                                         const std::wstring& installedDir, bool otherPackage,
                                         const std::wstring& installedPackageName) {
    const zu::AppConfig& config = zu::AppConfig::instance();
    auto* dialog = CreatePopup(new COverideInstallDialog(), GetHWND());
    dialog->CenterWindow();
    // The cross-edition message comes from the config, looked up by both package names; an empty
    // answer falls back to a generic text built from the app name.
    if (otherPackage) {
        dialog->SetMessageAlign(L"left");
        std::wstring message =
            config.overrideDialogMessages(config.packageName(), zu::util::WideToUtf8(installedPackageName));
        if (message.empty()) {
            message = L"检测到您已安装《" + config.appName() +
                      L"》的不同版本，覆盖安装后将无法使用原账号登录，是否继续？";
        }
        dialog->SetMessage(message);
    }
    dialog->SetSubMessage(L"已安装启动器版本: " + installedVersion, true);
    // Refusing ends the wizard without installing. Confirming first puts the installed folder into
    // the label, because Install takes its folder from the label, so the run writes over the
    // existing installation.
    dialog->SetResultCallback(ToWeakCallback([this, installedDir](bool confirmed) {
        if (!confirmed) {
            Close(ui::IDOK);
            return;
        }
        if (m_pLblInstallPath) {
            m_pLblInstallPath->SetText(installedDir);
        }
        Install();
    }));
    dialog->ShowWindow(true, true);
}

// Resolves the folder, switches the view to progress, wires the worker callbacks and starts the
// run. It is reached from the agreement path, the overwrite dialog or an override start.
void CInstallDialog::Install() {
    if (!m_pInstaller) {
        ZU_LOG_ERROR << "m_pInstaller is null";
        return;
    }
    if (m_bInstalling) {
        return;
    }
    // The folder shown is the folder used; an empty label falls back to the chosen or default one.
    std::wstring folder = m_pLblInstallPath ? m_pLblInstallPath->GetText() : std::wstring();
    if (folder.empty()) {
        folder = m_installPath.empty() ? m_pInstaller->GetDefaultInstallPath() : m_installPath;
        if (m_pLblInstallPath) {
            m_pLblInstallPath->SetText(folder);
        }
    }
    // The folder is still empty only when nothing was picked and the installer has no default;
    // then no run starts and the view stays as it is.
    if (folder.empty()) {
        ZU_LOG_ERROR << "No install folder";
        ShowMessageBox(L"错误", L"请选择安装路径。", {}, L"");
        return;
    }
    // Set before the callbacks and StartInstall, so a click during the run is ignored both by
    // OnBtnInstallClick and by the check above.
    m_bInstalling = true;

    if (m_pLayoutControl) {
        m_pLayoutControl->SetFadeVisible(false);
    }
    if (m_pLayoutProgress) {
        m_pLayoutProgress->SetFadeVisible(true);
    }
    if (m_pProgressInstall) {
        m_pProgressInstall->SetValue(0);
    }
    if (m_pBtnInstall) {
        m_pBtnInstall->SetFadeVisible(false);
    }
    // The start button is shown now, but only OnInstallFinished enables it.
    if (m_pBtnStartGame) {
        m_pBtnStartGame->SetFadeVisible(true);
    }

    // The callbacks capture the window handle, not this, so a run that outlives the dialog only
    // sends or posts to a handle and never touches the deleted object.
    const ui::HWND hwnd = GetHWND();
    // SendMessageW waits for HandleMessage to return, which is what lets the handler read the text
    // through a pointer to this callback's argument.
    m_pInstaller->SetProgressCallback([hwnd](int percent, const std::wstring& text) {
        ui::SendMessageW(hwnd, WM_INSTALL_PROGRESS, static_cast<ui::WPARAM>(percent),
                         reinterpret_cast<ui::LPARAM>(&text));
        ZU_LOG_INFO << L"安装进度: " << percent << L"%, " << text;
    });
    m_pInstaller->SetFinishCallback([hwnd] {
        // Posted, so the worker does not wait for the finish handling on the window's thread.
        ui::PostMessageW(hwnd, WM_INSTALL_FINISH, 0, 0);
        ZU_LOG_INFO << L"安装完成";
    });
    m_pInstaller->SetErrorCallback([hwnd](const std::wstring& message) {
        // A window gone before delivery hands the copy back to the deleter.
        ui::PostOwnedMessage(hwnd, WM_INSTALL_ERROR, 0, std::make_unique<std::wstring>(message));
        ZU_LOG_ERROR << L"安装错误: " << message;
    });
    // All three callbacks are set before the start, so no report from the run can arrive before
    // its handler exists.
    m_pInstaller->StartInstall(folder);
    zu::installer::TrackClickStartInstall(zu::installer::kUpdateResourceInstall);
}

// Ends the run, fills the bar to 100 and enables the start button; the tracking records the run as
// an install or an update according to the override flag.
void CInstallDialog::OnInstallFinished() {
    m_bInstalling = false;
    if (m_pProgressInstall) {
        m_pProgressInstall->SetValue(100);
        m_pProgressInstall->Invalidate();
    }
    if (m_pBtnInstall) {
        m_pBtnInstall->SetFadeVisible(false);
    }
    if (m_pBtnStartGame) {
        m_pBtnStartGame->SetEnabled(true);
    }
    if (m_pLblProgressPercent) {
        m_pLblProgressPercent->SetText(L"安装完成!");
    }
    if (m_pLblFileInfo) {
        m_pLblFileInfo->SetText(L"");
    }
    zu::installer::TrackInstallFinish(UpdateResource(), true);
}

// The flag clears at once, but the choosing view comes back only when the box's retry button is
// pressed. The agreement box keeps its tick, so the next install click skips the agreement.
void CInstallDialog::OnInstallError(const std::wstring& message) {
    m_bInstalling = false;
    zu::installer::TrackInstallFinish(UpdateResource(), false, message);
    ShowMessageBox(
        L"错误", message,
        [this] {
            if (m_pLayoutControl) {
                m_pLayoutControl->SetFadeVisible(true);
            }
            if (m_pLayoutProgress) {
                m_pLayoutProgress->SetFadeVisible(false);
            }
            if (m_pBtnInstall) {
                m_pBtnInstall->SetFadeVisible(true);
            }
            if (m_pBtnStartGame) {
                m_pBtnStartGame->SetFadeVisible(false);
            }
        },
        L"重试");
}

// Starts from the label's folder, which after a confirmed overwrite is the installed one, and
// closes the wizard whether or not a launcher was started.
void CInstallDialog::StartGame() {
    if (m_pInstaller) {
        zu::installer::ZuInstaller::ExitAndRunApp(m_pLblInstallPath ? m_pLblInstallPath->GetText()
                                                                    : m_installPath);
    }
    Close(ui::IDOK);
}

// Checks each character and stops at the first refusal: ASCII letters, digits and the listed marks
// pass and everything else fails, so "D:\A&B" and "Über" are refused; an empty path passes.
bool CInstallDialog::IsSupportedInstallPath(const std::wstring& path) {
    static const std::wstring kAllowed = L" .()$[]{}-:/\\_";
    for (const wchar_t c : path) {
        if (c >= 0x2E80 && c <= 0x9FFF) {
            return false;
        }
        const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        const bool digit = c >= L'0' && c <= L'9';
        if (!letter && !digit && kAllowed.find(c) == std::wstring::npos) {
            return false;
        }
    }
    return true;
}

std::wstring CInstallDialog::InstallPathFor(const std::wstring& picked, const std::wstring& appNameEn) {
    std::wstring path = picked;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') {
        path += L'\\';
    }
    path += appNameEn;
    return zu::util::ReplaceAll(path, L"\\", L"/");
}

// An empty pick means the picker was dismissed, and nothing changes.
void CInstallDialog::OnBtnBrowseClick() {
    const std::wstring picked = FileDialogHelper::SelectFolder(GetHWND(), m_installPath, L"选择文件夹");
    if (picked.empty()) {
        return;
    }
    const std::wstring installPath =
        InstallPathFor(picked, Utf8ToWide(zu::AppConfig::instance().appNameEn()));
    // A folder that can never be one here (a name the system forbids, a share, a device form, a
    // relative path) gets the folder text; the rule's own text otherwise. The picker puts '/'
    // between names, so a backslash it gives is part of a name, which every later step would take
    // for a separator: the folder would be another one.
    const bool nameWithBackslash = picked.find(L'\\') != std::wstring::npos;
    // The folder checks run on the full install path and the character rule only on the picked
    // part; when both apply, the folder text wins.
    const wchar_t* refusal =
        nameWithBackslash || !zu::util::IsLocalAbsoluteFolder(installPath) ? zu::installer::kFolderErrorText
        : !IsSupportedInstallPath(picked) ? L"该游戏不支持中文和特殊字符路径，请重新选择。"
                                          : nullptr;
    if (refusal) {
        // The picker reopens from TIMER_REOPEN_BROWSE kTimerDelayMs after the button press, not
        // inside the box's callback; the label and m_installPath keep their old values.
        ShowMessageBox(
            L"错误", refusal, [this] { ui::SetTimer(GetHWND(), TIMER_REOPEN_BROWSE, kTimerDelayMs); },
            L"重新选择");
        return;
    }
    // Only an accepted folder is stored, so refusals never change what Install or the space label
    // use.
    m_installPath = installPath;
    if (m_pLblInstallPath) {
        m_pLblInstallPath->SetText(m_installPath);
        UpdateSpaceLabel();
        ZU_LOG_INFO << L"安装路径已更改为: " << m_installPath;
    }
}

// Uses binary units: 1073741824 bytes is "1.00GB"; one byte less stays under the GB switch and
// prints "1024.00MB", because 1023.999... rounds up at two places; 12 GiB plus a third gives
// "12.33GB".
std::wstring CInstallDialog::FormatFreeSpace(std::uint64_t bytes) {
    const double gib = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    char text[64];
    if (gib >= 1.0) {
        std::snprintf(text, sizeof text, "%.2fGB", gib);
    } else {
        std::snprintf(text, sizeof text, "%.2fMB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return Utf8ToWide(text);
}

void CInstallDialog::UpdateSpaceLabel() {
    if (!m_pLblSpace || !m_pInstaller) {
        return;
    }
    // An empty folder shows as 0 free bytes, and the installer is not asked about it.
    const std::uint64_t bytes = m_installPath.empty() ? 0 : m_pInstaller->GetFreeSpace(m_installPath);
    m_pLblSpace->SetText(FormatFreeSpace(bytes));
}

// Index 0 is the program and is skipped; only an argument equal to "-override" counts, so neither
// "--no-override" nor a program path containing the word does.
bool CInstallDialog::IsOverrideCommandLine(const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "-override") {
            return true;
        }
    }
    return false;
}

// Picks the tracking tag from the override flag, so the finish and error reports of a self-update
// run count as an update.
std::wstring CInstallDialog::UpdateResource() const {
    return m_bOverride ? zu::installer::kUpdateResourceUpdate : zu::installer::kUpdateResourceInstall;
}

// Opens a one-button box owned by the wizard; an empty buttonText keeps the box's default caption,
// and the callback, which may be empty, runs on the box's result whatever that result is.
void CInstallDialog::ShowMessageBox(const std::wstring& title, const std::wstring& message,
                                    std::function<void()> callback, const std::wstring& buttonText) {
    auto* box = CreatePopup(new CMessageBoxDialog(), GetHWND());
    box->SetButtonMode(0);
    box->SetTitle(title);
    box->SetMessage(message);
    if (!buttonText.empty()) {
        box->SetOkText(buttonText);
    }
    box->SetResultCallback([callback = std::move(callback)](bool) {
        if (callback) {
            callback();
        }
    });
    box->CenterWindow();
    box->ShowWindow(true, true);
}
