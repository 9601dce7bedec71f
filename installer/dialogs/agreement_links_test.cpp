// The agreement texts (colour runs and links), URL escaping, and what a link click opens.
#include <gtest/gtest.h>

#include "installer/core/app_config.h"
#include "installer/core/resources.h"
#include "installer/dialogs/agreement_links.h"
#include "installer/dialogs/protocal_agree_dialog.h"
#include "installer/testing/ui_test_driver.h"
#include "platform/process.h"

namespace {

using zu::installer::testing::FormatRuns;
using zu::installer::testing::LinkList;
using zu::installer::testing::UiTestDriver;

// Records what the shell is asked to open.
class RecordingShell : public zu::platform::ProcessSystem {
public:
    // Reports no process list or image path. Each shell request is recorded as "verb file" and
    // answered with kShellStarted, so the caller sees success.
    std::optional<std::vector<zu::platform::ProcessEntry>> snapshot() override { return std::nullopt; }
    std::string imagePath(int) override { return ""; }
    std::intptr_t shellExecute(const zu::platform::ShellRequest& request) override {
        opened.push_back(request.verb + " " + request.file);
        return zu::platform::kShellStarted;
    }
    std::vector<std::string> opened;
};

std::unique_ptr<ui::RichEdit> AgreementEdit(const std::wstring& markup) {
    auto edit = std::make_unique<ui::RichEdit>();
    edit->ApplyAttributeList(
        L"customformat=\"true\" rich=\"true\" multiline=\"false\" normaltextcolor=\"#FFFFFFFF\"");
    edit->SetPos(ui::UiRect{0, 0, 800, 40});
    edit->Init();
    edit->SetText(markup);
    return edit;
}

class AgreementLinksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zu::installer::testing::LoadShippedSkin()); }
    // A RecordingShell lives on the test's stack, so the hook is cleared after each test rather
    // than left pointing at it.
    void TearDown() override { zu::platform::setProcessSystem(nullptr); }
};

TEST_F(AgreementLinksTest, BothAgreementTextsShowTheirColourRunsAndTwoLinks) {
    const std::wstring p = L"https://game.example/licence?v=2";
    const std::wstring q = L"https://game.example/privacy";
    auto install = AgreementEdit(zu::installer::InstallAgreementMarkup(p, q));
    EXPECT_EQ(FormatRuns(*install),
              (std::vector<std::string>{"已阅读并同意:CEC9AC", "《游戏许可及服务协议》:D34F4C", "和:CEC9AC",
                                        "《游戏隐私政策》:D34F4C"}));
    // Link ranges are character offsets. The six-character lead puts the eleven-character licence
    // title at 6 to 17, "和" at 17, and the eight-character privacy title at 18 to 26. The dialog's
    // fourteen-character lead below shifts them to 14 to 25 and 26 to 34.
    EXPECT_EQ(LinkList(*install),
              (std::vector<std::string>{"《游戏许可及服务协议》->https://game.example/licence?v=2@6,17",
                                        "《游戏隐私政策》->https://game.example/privacy@18,26"}));

    auto dialog = AgreementEdit(zu::installer::AgreeDialogMarkup(p, q));
    EXPECT_EQ(FormatRuns(*dialog), (std::vector<std::string>{"进入下一步前，请先阅读并同意:F0ECDE",
                                                             "《游戏许可及服务协议》:FF4E4E", "和:F0ECDE",
                                                             "《游戏隐私政策》:FF4E4E"}));
    EXPECT_EQ(LinkList(*dialog),
              (std::vector<std::string>{"《游戏许可及服务协议》->https://game.example/licence?v=2@14,25",
                                        "《游戏隐私政策》->https://game.example/privacy@26,34"}));
}

TEST_F(AgreementLinksTest, UrlsThatWouldBreakTheMarkupAreEscapedFirst) {
    // Quotes, spaces and angle brackets are percent-encoded, while an existing %20 and the "#"
    // further down pass through unchanged. The shown text therefore stays the plain agreement
    // line, and each link keeps only its escaped address.
    EXPECT_EQ(zu::installer::EscapeUrlForMarkup(L"https://h/a b'c\"d<e>f%20"),
              L"https://h/a%20b%27c%22d%3Ce%3Ef%20");
    // A hostile URL cannot add text, colours or links of its own.
    auto edit = AgreementEdit(zu::installer::InstallAgreementMarkup(
        L"https://h/'></a><a href='https://evil/'>x", L"https://h/<c #00FF00>"));
    EXPECT_EQ(zu::installer::testing::Narrow(edit->GetShownText()),
              "已阅读并同意《游戏许可及服务协议》和《游戏隐私政策》");
    EXPECT_EQ(LinkList(*edit),
              (std::vector<std::string>{
                  "《游戏许可及服务协议》->https://h/%27%3E%3C/a%3E%3Ca%20href=%27https://evil/%27%3Ex@6,17",
                  "《游戏隐私政策》->https://h/%3Cc%20#00FF00%3E@18,26"}));
}

// Only http and https URLs with a host are opened, in any letter case. Other schemes,
// scheme-relative and bare names, and an empty host are refused.
TEST_F(AgreementLinksTest, OnlyAbsoluteHttpLinksAreOpened) {
    struct Case {
        const wchar_t* url;
        bool openable;
    };
    const Case cases[] = {
        {L"https://game.example/licence", true},
        {L"http://game.example", true},
        {L"HTTPS://GAME.EXAMPLE/x", true},
        {L"file:///etc/passwd", false},
        {L"javascript:alert(1)", false},
        {L"//game.example/x", false},
        {L"game.example/licence", false},
        {L"https://", false},
        {L"", false},
        {L"calc.exe", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zu::installer::IsOpenableLink(c.url), c.openable) << zu::installer::testing::Narrow(c.url);
    }
}

TEST_F(AgreementLinksTest, ClickOnALinkOpensItAndClicksElsewhereOpenNothing) {
    RecordingShell shell;
    zu::platform::setProcessSystem(&shell);
    auto* owner = zu::installer::testing::OpenSkinWindow(L"CInstallDialog", L"install.xml");
    // The privacy URL is a file: address, so its link is still present but a click on it must open
    // nothing.
    auto* dialog = new CProtocalAgreeDialog(L"https://game.example/licence", L"file:///etc/passwd");
    dialog->Create(owner->GetHWND(), L"", ui::WS_POPUP | ui::WS_VISIBLE, 0, true);
    dialog->ShowWindow(true, true);
    auto* edit = dynamic_cast<ui::RichEdit*>(dialog->FindControl(L"edit_protocal"));
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(edit->GetCustomLinks().size(), 2u);
    auto clickChar = [&](int position) {
        const ui::UiPoint at = edit->PosFromChar(position);
        UiTestDriver::ClickAt(dialog, ui::UiPoint{at.x + 2, at.y + 6});
    };
    // Characters 15 and 20 lie in the licence link (14 to 25), 3 is in the lead text and 25 is
    // "和". Only the first two clicks open something, giving two identical entries.
    clickChar(15);  // inside the licence link
    clickChar(20);
    clickChar(3);   // the lead text
    clickChar(25);  // "和", between the links
    clickChar(28);  // the privacy link: not an http(s) address
    const ui::UiRect rc = edit->GetPos();
    UiTestDriver::ClickAt(dialog, ui::UiPoint{rc.right - 2, rc.bottom - 2});  // no character there
    EXPECT_EQ(shell.opened, (std::vector<std::string>{"open https://game.example/licence",
                                                      "open https://game.example/licence"}));
    // The wait holds the test until closing the owner has removed every window, the dialog
    // included.
    owner->Close();
    EXPECT_TRUE(UiTestDriver::WaitUntil([] { return ui::Window::GetAllWindows().empty(); }));
}

TEST_F(AgreementLinksTest, TheAgreementDialogShowsTheConfiguredLinks) {
    // JSON resource 101 is replaced before the configuration singleton is reset and reloaded. A
    // dialog built without URLs then takes both links from it.
    zu::installer::SetResourceOverrideForTesting(
        "JSON", 101,
        std::string(
            R"({"protocolUrl": "https://cfg.example/licence", "privacyUrl": "https://cfg.example/privacy"})"));
    zu::AppConfig::instance().resetForTesting();
    ASSERT_TRUE(zu::AppConfig::instance().loadConfig());
    auto* owner = zu::installer::testing::OpenSkinWindow(L"CInstallDialog", L"install.xml");
    auto* dialog = zu::installer::testing::OpenPopup(new CProtocalAgreeDialog(), owner->GetHWND());
    auto* edit = dynamic_cast<ui::RichEdit*>(dialog->FindControl(L"edit_protocal"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(LinkList(*edit),
              (std::vector<std::string>{"《游戏许可及服务协议》->https://cfg.example/licence@14,25",
                                        "《游戏隐私政策》->https://cfg.example/privacy@26,34"}));
    // Windows, the resource override and the configuration are all cleared so later tests start
    // from the defaults.
    zu::installer::testing::CloseAllWindows();
    zu::installer::ClearResourceOverridesForTesting();
    zu::AppConfig::instance().resetForTesting();
}

}  // namespace
