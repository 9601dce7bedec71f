// Skinned windows: skins from the in-memory archive, controls by name, input through the surface,
// deferred closes, owned pop-ups and the owner-size rule.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <map>

#include "installer/testing/ui_test_driver.h"
#include "installer/ui/button.h"
#include "installer/ui/check_box.h"
#include "installer/ui/global_manager.h"
#include "installer/ui/label.h"

namespace {

using zu::installer::testing::BuildZip;
using zu::installer::testing::LogCapture;
using zu::installer::testing::OpenSkinWindow;
using zu::installer::testing::SkinWindow;
using zu::installer::testing::UiTestDriver;

// Shared theme resources: a default font, a named colour, and the "big" class. The class's
// attributes (width 100, height 40, red background) are quote-escaped because they sit inside an
// attribute value, and buttons take them through class="big".
const char* kGlobal = R"(<?xml version="1.0" encoding="UTF-8"?>
<Global>
  <Font id="f14" name="Nobody Has This Family" size="14" default="true"/>
  <TextColor name="red" value="#FFFF0000"/>
  <Class name="big" value="width=&quot;100&quot; height=&quot;40&quot; bkcolor=&quot;red&quot;"/>
</Global>)";

// Buttons side by side, one hidden and one disabled; a check box; a fading label.
const char* kButtons = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="400,300" caption="0,0,0,40">
  <VBox>
    <HBox height="40" childmargin="10">
      <Button name="shown" class="big"/>
      <Button name="hidden" class="big" visible="false"/>
      <Button name="disabled" class="big" enabled="false"/>
    </HBox>
    <Box height="60">
      <Button name="under" height="60"/>
      <Button name="cover" width="100" height="60" halign="right" visible="false"/>
    </Box>
    <CheckBox name="check" width="20" height="20"/>
    <Label name="fader" height="20" text="x" fadealpha="true"/>
    <Button name="fadebutton" width="50" height="20" fadealpha="true"/>
    <Label name="path_end" width="400" height="20" endellipsis="true"/>
    <Label name="path_mid" width="400" height="20" midellipsis="true"/>
  </VBox>
</Window>)";

// A layout without the controls a window looks for, with an unknown element and a broken image.
const char* kPartial = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="300,200">
  <VBox>
    <Label name="present" text="here" height="30" width="auto"/>
    <Gadget name="unknown"><Button name="inside_unknown"/></Gadget>
    <Control name="broken" height="40" bkimage="images/broken.png"/>
  </VBox>
</Window>)";

// With size -1,-1 the pop-up takes its owner's client size, and the 200x100 panel is centred in
// it. In a 400x300 owner the button therefore lands at ((400-200)/2, (300-100)/2) = (100, 100).
const char* kPopup = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="-1,-1">
  <Box bkcolor="#80000000">
    <VBox width="200" height="100" halign="center" valign="center">
      <Button name="btn_ok" width="80" height="30"/>
    </VBox>
  </Box>
</Window>)";

// Each test starts from a reset GlobalManager over an in-memory archive with four layouts and one
// undecodable image. The theme folder is themes\default. TearDown closes any windows a test leaves
// open.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        zu::installer::testing::EnsureApplication();
        // The reset comes first so resources loaded by an earlier test cannot leak into this one.
        ui::GlobalManager::ResetForTests();
        ASSERT_TRUE(ui::GlobalManager::OpenZipFromMemory(
            BuildZip({{"themes/default/global.xml", kGlobal},
                      {"themes/default/dialogs/buttons.xml", kButtons},
                      {"themes/default/dialogs/partial.xml", kPartial},
                      {"themes/default/dialogs/popup.xml", kPopup},
                      {"themes/default/images/broken.png", "not a picture"}}),
            ""));
        ASSERT_TRUE(ui::GlobalManager::Startup(L"", false, L"themes\\default", L"lang\\zh_CN"));
    }
    void TearDown() override { zu::installer::testing::CloseAllWindows(); }
};

// The client size comes from the Window element and the button size from its class. "shown" spans
// x 0 to 100, the hidden button takes no room, and the child margin of 10 puts "disabled" at 110.
TEST_F(WindowTest, SkinFromTheArchiveBuildsNamedControlsWithClassesAndSizes) {
    SkinWindow* window = OpenSkinWindow(L"Buttons", L"buttons.xml");
    EXPECT_EQ(window->GetClientSize().cx, 400);
    EXPECT_EQ(window->GetClientSize().cy, 300);
    auto* shown = dynamic_cast<ui::Button*>(window->FindControl(L"shown"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetPos().GetWidth(), 100);  // from the class
    EXPECT_EQ(shown->GetPos().GetHeight(), 40);
    EXPECT_EQ(window->FindControl(L"disabled")->GetPos().left, 110);  // hidden one takes no room
    // "cover" starts hidden, so the layout gives it zero width despite its width of 100.
    EXPECT_EQ(window->FindControl(L"cover")->GetPos().GetWidth(), 0);
    EXPECT_EQ(window->FindControl(L"nothing"), nullptr);
    EXPECT_EQ(UiTestDriver::FindWindowByClassName(L"Buttons"), window);
}

// Clicks are counted per control name; only a hit on a visible, enabled control should add to its
// count.
TEST_F(WindowTest, ClicksCountOnlyOnVisibleEnabledControlsUnderThePoint) {
    SkinWindow* window = OpenSkinWindow(L"Buttons", L"buttons.xml");
    std::map<std::wstring, int> clicks;
    for (const wchar_t* name : {L"shown", L"hidden", L"disabled", L"under", L"cover", L"fadebutton"}) {
        window->FindControl(name)->AttachClick([&clicks, name](const ui::EventArgs&) {
            ++clicks[name];
            return true;
        });
    }
    EXPECT_TRUE(UiTestDriver::ClickControl(window, L"shown"));
    // The click on the disabled button is delivered, but its handler never runs, so only "shown"
    // has a count.
    EXPECT_TRUE(UiTestDriver::ClickControl(window, L"disabled"));
    EXPECT_EQ(clicks, (std::map<std::wstring, int>{{L"shown", 1}}));
    // Hidden: its place goes to the next one, which is disabled.
    const ui::UiRect was = window->FindControl(L"shown")->GetPos();
    // With "shown" hidden, the row re-lays out and "disabled" moves into x 0 to 100. A click at
    // the old spot then lands on the disabled button and counts nothing.
    window->FindControl(L"shown")->SetVisible(false);
    UiTestDriver::ClickAt(window, ui::UiPoint{was.left + 5, was.top + 5});
    EXPECT_EQ(clicks, (std::map<std::wstring, int>{{L"shown", 1}}));
    window->FindControl(L"shown")->SetVisible(true);

    // A control shown over another takes the click at their common point.
    window->FindControl(L"cover")->SetVisible(true);
    const ui::UiRect cover = window->FindControl(L"cover")->GetPos();
    UiTestDriver::ClickAt(window, ui::UiPoint{cover.left + 10, cover.top + 10});
    EXPECT_EQ(clicks[L"cover"], 1);
    EXPECT_EQ(clicks[L"under"], 0);
    window->FindControl(L"cover")->SetVisible(false);
    UiTestDriver::ClickAt(window, ui::UiPoint{cover.left + 10, cover.top + 10});
    EXPECT_EQ(clicks[L"under"], 1);

    // A press that is released elsewhere is no click.
    const ui::UiRect shown = window->FindControl(L"shown")->GetPos();
    window->GetSurface();
    // The pointer is moved onto "shown" before the raw press, as a real pointer would arrive there
    // first.
    UiTestDriver::MoveTo(window, ui::UiPoint{shown.left + 5, shown.top + 5});
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(shown.left + 5, shown.top + 5), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->GetSurface(), &press);
        // The release at (390, 290) is far from "shown". Because the press and release fall on
        // different places, no click is raised.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(390, 290), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(window->GetSurface(), &release);
    }
    EXPECT_EQ(clicks[L"shown"], 1);

    // Fade-aware hiding: no input from the moment it starts, though it is still drawn a while.
    auto* fading = window->FindControl(L"fadebutton");
    const ui::UiRect fadeRect = fading->GetPos();
    // Fade-aware hiding reports invisible at once, so the click during the fade counts nothing.
    // Showing it again restores input.
    fading->SetFadeVisible(false);
    EXPECT_FALSE(fading->IsVisible());
    UiTestDriver::ClickAt(window, ui::UiPoint{fadeRect.left + 5, fadeRect.top + 5});
    EXPECT_EQ(clicks[L"fadebutton"], 0);
    fading->SetFadeVisible(true);
    EXPECT_TRUE(fading->IsVisible());
    UiTestDriver::ClickControl(window, L"fadebutton");
    EXPECT_EQ(clicks[L"fadebutton"], 1);
}

// Each click toggles the box, raising select or unselect before click. The quiet Selected(true,
// false) raises nothing, so four events are expected in all.
TEST_F(WindowTest, CheckBoxTogglesOnClickAndRaisesSelectOnlyWhenAsked) {
    SkinWindow* window = OpenSkinWindow(L"Buttons", L"buttons.xml");
    auto* check = dynamic_cast<ui::CheckBox*>(window->FindControl(L"check"));
    ASSERT_NE(check, nullptr);
    std::vector<std::string> events;
    check->AttachSelect([&](const ui::EventArgs&) { return events.push_back("select"), true; });
    check->AttachUnSelect([&](const ui::EventArgs&) { return events.push_back("unselect"), true; });
    check->AttachClick([&](const ui::EventArgs&) { return events.push_back("click"), true; });
    UiTestDriver::ClickControl(window, L"check");
    EXPECT_TRUE(check->IsSelected());
    UiTestDriver::ClickControl(window, L"check");
    EXPECT_FALSE(check->IsSelected());
    // The second argument asks for no events, so the state changes without adding to the list.
    check->Selected(true, false);  // set by code, quietly
    EXPECT_TRUE(check->IsSelected());
    EXPECT_EQ(events, (std::vector<std::string>{"select", "click", "unselect", "click"}));
}

// The path is 9 + 120 + 16 = 145 characters, far wider than a 400-pixel label, so it must be
// shortened. End ellipsis keeps the head and ends in an ellipsis character, while middle ellipsis
// keeps both the head and the 16-character tail.
TEST_F(WindowTest, LongTextIsElidedAtItsEndOrInItsMiddle) {
    SkinWindow* window = OpenSkinWindow(L"Buttons", L"buttons.xml");
    const std::wstring path = L"D:/Games/" + std::wstring(120, L'x') + L"/MistharborTales";
    const struct {
        const wchar_t* name;
        std::wstring start;
        std::wstring end;
    } cases[] = {
        {L"path_end", L"D:/Games/", L"\u2026"},
        {L"path_mid", L"D:/Games/", L"/MistharborTales"},
    };
    for (const auto& c : cases) {
        auto* label = dynamic_cast<ui::Label*>(window->FindControl(c.name));
        ASSERT_NE(label, nullptr);
        label->SetText(path);
        const std::wstring shown = label->GetShownText();
        EXPECT_LT(shown.size(), path.size()) << c.name;
        // rfind(start, 0) searches only at position 0, so comparing the result with 0 is a
        // starts-with test.
        EXPECT_EQ(shown.rfind(c.start, 0), 0u) << c.name;
        ASSERT_GE(shown.size(), c.end.size()) << c.name;
        EXPECT_EQ(shown.substr(shown.size() - c.end.size()), c.end) << c.name;
        EXPECT_EQ(label->GetText(), path) << c.name;  // only the drawing is shortened
        // A text that fits is shown whole, so the shortening is worked out again on each SetText.
        label->SetText(L"D:/G");
        EXPECT_EQ(label->GetShownText(), L"D:/G") << c.name;
    }
}

// An unknown element is skipped together with its children, and an image that cannot be decoded is
// skipped at draw time. Neither stops the window from opening or InitWindow from running, and both
// leave a log line.
TEST_F(WindowTest, SkinWithMissingAndUnknownPartsStillOpensAndLogsWhatItSkips) {
    LogCapture log;
    bool initRan = false;
    // The callback runs during creation, so initRan is already true when OpenSkinWindow returns.
    SkinWindow* window = OpenSkinWindow(L"Partial", L"partial.xml", 0, [&](SkinWindow* w) {
        initRan = true;
        EXPECT_EQ(w->FindControl(L"btn_ok"), nullptr);  // what the window would look for is absent
    });
    EXPECT_TRUE(initRan);
    EXPECT_NE(window->FindControl(L"present"), nullptr);
    EXPECT_EQ(window->FindControl(L"unknown"), nullptr);
    EXPECT_EQ(window->FindControl(L"inside_unknown"), nullptr);
    // The grab is as wide as the skin's 300-pixel size, which shows the paint got past the broken
    // image.
    const QImage shot = UiTestDriver::Grab(window);  // draws past the broken image
    EXPECT_EQ(shot.width(), 300);
    EXPECT_TRUE(log.Contains("unknown control <Gadget> skipped")) << log.Text();
    EXPECT_TRUE(log.Contains("images/broken.png cannot be decoded; skipped")) << log.Text();

    // A layout file that does not exist gives an empty window, not a failure of the owner's flow.
    SkinWindow* empty = OpenSkinWindow(L"Missing", L"no_such_file.xml");
    EXPECT_NE(empty->GetHWND(), 0u);
    EXPECT_TRUE(log.Contains("skin dialogs/no_such_file.xml could not be loaded")) << log.Text();
}

// Close only marks the window, so the click handler can keep using its controls. The handle dies
// later, when the deferred close runs and OnFinalMessage has counted exactly once.
TEST_F(WindowTest, CloseIsDeferredUntilTheCurrentMessageReturns) {
    int finals = 0;
    SkinWindow* window = OpenSkinWindow(L"Buttons", L"buttons.xml", 0, {}, &finals);
    const ui::HWND hwnd = window->GetHWND();
    window->FindControl(L"shown")->AttachClick([window](const ui::EventArgs& args) {
        window->Close();
        // Still whole after asking to close: the handler can go on using it.
        EXPECT_NE(window->FindControl(L"shown"), nullptr);
        EXPECT_EQ(args.pSender->GetName(), L"shown");
        return true;
    });
    UiTestDriver::ClickControl(window, L"shown");
    // Right after the click returns the handle is still alive; destruction waits until the current
    // message has finished.
    EXPECT_TRUE(ui::IsWindow(hwnd));
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return finals == 1; }));
    EXPECT_FALSE(ui::IsWindow(hwnd));
    EXPECT_EQ(UiTestDriver::FindWindowByClassName(L"Buttons"), nullptr);
}

// A pop-up with size -1,-1 copies its owner's 400x300 client size and records the owner's handle.
TEST_F(WindowTest, PopupTakesItsOwnersClientSizeAndAnOwnerlessOneKeepsItsOwn) {
    SkinWindow* owner = OpenSkinWindow(L"Owner", L"buttons.xml");
    SkinWindow* popup = OpenSkinWindow(L"Popup", L"popup.xml", owner->GetHWND());
    EXPECT_EQ(popup->GetClientSize().cx, 400);
    EXPECT_EQ(popup->GetClientSize().cy, 300);
    EXPECT_EQ(popup->GetOwnerHWND(), owner->GetHWND());
    const ui::UiRect ok = popup->FindControl(L"btn_ok")->GetPos();
    EXPECT_EQ(ok.left, 100);  // the panel is centred in the owner's size
    EXPECT_EQ(ok.top, 100);
    // Without an owner, the -1,-1 size has nothing to copy, so the window keeps a size other than
    // the owner's.
    SkinWindow* lonely = OpenSkinWindow(L"Lonely", L"popup.xml");
    EXPECT_NE(lonely->GetClientSize().cx, 400);
}

// The pop-up's handler closes its owner first and then itself. The owner's tear-down destroys the
// pop-up, and each window's final message must still run exactly once, with the handler called
// only once.
TEST_F(WindowTest, PopupCallbackThatClosesItsOwnerTearsBothDownCleanly) {
    int ownerFinals = 0;
    int popupFinals = 0;
    SkinWindow* owner = OpenSkinWindow(L"Owner", L"buttons.xml", 0, {}, &ownerFinals);
    SkinWindow* popup = OpenSkinWindow(L"Popup", L"popup.xml", owner->GetHWND(), {}, &popupFinals);
    int callbacks = 0;
    popup->FindControl(L"btn_ok")->AttachClick([&, popup, owner](const ui::EventArgs&) {
        ++callbacks;
        owner->Close();  // the owner's close comes first and takes the pop-up with it
        popup->Close();
        return true;
    });
    ASSERT_TRUE(UiTestDriver::ClickControl(popup, L"btn_ok"));
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return ownerFinals == 1 && popupFinals == 1; }));
    // One more pass over pending events lets the surfaces' deferred deletions run before the
    // registry is checked for leftover windows.
    UiTestDriver::ProcessEvents();
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(ui::Window::GetAllWindows().empty());
}

// Closing the owner destroys its pop-up too. The pop-up's weak flag then expires, the guarded
// callback does nothing, and posting to the dead handle fails.
TEST_F(WindowTest, OwnerClosingFirstDestroysItsPopupWithoutRunningItsHandlers) {
    int popupFinals = 0;
    SkinWindow* owner = OpenSkinWindow(L"Owner", L"buttons.xml");
    SkinWindow* popup = OpenSkinWindow(L"Popup", L"popup.xml", owner->GetHWND(), {}, &popupFinals);
    int callbacks = 0;
    popup->FindControl(L"btn_ok")->AttachClick([&](const ui::EventArgs&) { return ++callbacks, true; });
    auto weakPopup = popup->GetWeakFlag();
    // The wrapped lambda runs only while the pop-up is alive; after destruction, calling it leaves
    // the count at zero.
    auto guarded = popup->ToWeakCallback([&] { ++callbacks; });
    const ui::HWND popupHwnd = popup->GetHWND();
    owner->Close();
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return popupFinals == 1; }));
    EXPECT_FALSE(ui::IsWindow(popupHwnd));
    EXPECT_TRUE(weakPopup.expired());
    guarded();
    EXPECT_EQ(callbacks, 0);
    // Messages to the dead pop-up go nowhere.
    EXPECT_FALSE(ui::PostMessageW(popupHwnd, ui::WM_CLOSE, 0, 0));
}

// Deleting the owner outright runs the pop-up's final message before delete returns, so the count
// is checked without waiting. Only the surfaces' deletions are left for the event loop.
TEST_F(WindowTest, OwnerDeletedOutrightTakesItsPopupsWithIt) {
    int popupFinals = 0;
    SkinWindow* owner = OpenSkinWindow(L"Owner", L"buttons.xml");
    SkinWindow* popup = OpenSkinWindow(L"Popup", L"popup.xml", owner->GetHWND(), {}, &popupFinals);
    const ui::HWND popupHwnd = popup->GetHWND();
    delete owner;
    EXPECT_EQ(popupFinals, 1);
    EXPECT_FALSE(ui::IsWindow(popupHwnd));
    UiTestDriver::ProcessEvents();  // the surfaces' deferred deletions run
    EXPECT_TRUE(ui::Window::GetAllWindows().empty());
}

}  // namespace
