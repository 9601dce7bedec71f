#pragma once
// The install wizard's main window: the start checks, the choice of the install folder, the
// agreement, the look for an installed launcher, the installation with its progress, and the start
// of the installed launcher. Everything runs on the window's thread; the install worker reports
// through three window messages.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "installer/install/zu_installer.h"
#include "installer/ui/animated_progress.h"
#include "installer/ui/box.h"
#include "installer/ui/button.h"
#include "installer/ui/check_box.h"
#include "installer/ui/label.h"
#include "installer/ui/rich_edit.h"
#include "installer/ui/window_impl_base.h"

class CInstallDialog : public ui::WindowImplBase {
public:
    // From the install thread: progress (sent; wParam percent, lParam the text, valid during the
    // call), finish (posted) and error (posted; lParam an owned std::wstring).
    static constexpr ui::UINT WM_INSTALL_PROGRESS = ui::WM_USER + 1001;
    static constexpr ui::UINT WM_INSTALL_FINISH = ui::WM_USER + 1002;
    static constexpr ui::UINT WM_INSTALL_ERROR = ui::WM_USER + 1003;
    static constexpr ui::UINT_PTR TIMER_CHECK_GAME_RUNNING = 1001;
    static constexpr ui::UINT_PTR TIMER_REOPEN_BROWSE = 1002;
    static constexpr ui::UINT kTimerDelayMs = 500;

    // An "-override" run waits this long for the launcher that started it to end, checking again
    // at every timer tick, before it refuses like any other run.
    static constexpr ui::UINT kOverrideExitWaitMs = 15000;

    // Reads "-override" from the host's command line.
    CInstallDialog();
    // Reads it from `commandLine` (the program first) instead.
    explicit CInstallDialog(const std::vector<std::string>& commandLine);
    ~CInstallDialog() override;

    std::wstring GetWindowClassName() const override;
    void OnFinalMessage(ui::HWND hWnd) override;
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void InitWindow() override;
    std::wstring GetSkinFolder() override;
    std::wstring GetSkinFile() override;

    // Splits a dotted version; a piece that is not a number counts 0 ("1.2a.x" gives 1, 2, 0).
    // Pure; any thread.
    static std::vector<int> ParseVersion(const std::wstring& version);
    // Whether the configured version is newer than the installed one (missing pieces count 0).
    // Pure; any thread.
    static bool IsConfiguredVersionNewer(const std::wstring& configured, const std::wstring& installed);
    // Whether the game can be installed below path: ASCII letters, digits and " .()$[]{}-:/\_" only.
    // Pure; any thread.
    static bool IsSupportedInstallPath(const std::wstring& path);
    // The install folder for a picked folder: the English name appended, "\" turned into "/". Pure.
    static std::wstring InstallPathFor(const std::wstring& picked, const std::wstring& appNameEn);
    // Free space as the space label shows it: "12.34GB", "512.00MB". Pure; any thread.
    static std::wstring FormatFreeSpace(std::uint64_t bytes);

    // Whether the host was started for the launcher's self-update: "-override" as one of its
    // arguments after the program path. Pure; any thread.
    static bool IsOverrideCommandLine(const std::vector<std::string>& arguments);

    // The facade (tests point its worker at a setup folder). Window's thread.
    zu::installer::ZuInstaller* installer() const { return m_pInstaller.get(); }
    bool IsInstalling() const { return m_bInstalling; }

private:
    void CheckGameRunning();
    void CheckOverwriteInstall();
    bool OnBtnInstallClick();
    void CheckInstalledLauncher();
    void CompareInstalledLauncher(const std::wstring& installedVersion, const std::wstring& installedDir);
    void ShowNewerVersionPrompt(const std::wstring& installedDir);
    void ShowOverwriteDialog(const std::wstring& installedVersion, const std::wstring& installedDir,
                             bool otherPackage, const std::wstring& installedPackageName);
    void Install();
    void OnBtnBrowseClick();
    void OnInstallFinished();
    void OnInstallError(const std::wstring& message);
    void UpdateSpaceLabel();
    void StartGame();
    void ShowMessageBox(const std::wstring& title, const std::wstring& message,
                        std::function<void()> callback, const std::wstring& buttonText);
    std::wstring UpdateResource() const;

    ui::AnimatedProgress* m_pProgressInstall = nullptr;
    ui::Box* m_pLayoutControl = nullptr;
    ui::Box* m_pLayoutProgress = nullptr;
    ui::CheckBox* m_pCbxAgree = nullptr;
    ui::RichEdit* m_pEditProtocal = nullptr;
    ui::Label* m_pLblInstallPath = nullptr;
    ui::Button* m_pBtnInstall = nullptr;
    ui::Button* m_pBtnStartGame = nullptr;
    ui::Label* m_pLblSpace = nullptr;
    ui::Label* m_pLblProgressPercent = nullptr;
    ui::Label* m_pLblFileInfo = nullptr;
    std::unique_ptr<zu::installer::ZuInstaller> m_pInstaller;
    std::wstring m_installPath;
    bool m_bOverride = false;
    // Start checks that found the game or launcher running, in an "-override" run.
    ui::UINT m_runningChecks = 0;
    // From Install until the run's finish or error: a second start is ignored meanwhile.
    bool m_bInstalling = false;
};
