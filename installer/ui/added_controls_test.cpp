// The added controls: the animated progress bar's geometry and frames, the QR box, the rotating
// image.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "installer/testing/ui_test_driver.h"
#include "installer/ui/animated_progress.h"
#include "installer/ui/global_manager.h"
#include "installer/ui/qr_code_box.h"
#include "installer/ui/rotate_image.h"

namespace {

using zu::installer::testing::OpenSkinWindow;
using zu::installer::testing::UiTestDriver;

class AddedControlsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zu::installer::testing::LoadShippedSkin()); }
    void TearDown() override { zu::installer::testing::CloseAllWindows(); }
};

// The install bar as the skin sets it up: 971 x 32, highlight from 80 to 951 px, cursor 124 x 48.
std::unique_ptr<ui::AnimatedProgress> InstallBar() {
    auto bar = std::make_unique<ui::AnimatedProgress>();
    bar->ApplyAttributeList(
        L"highlightimage=\"file='images/progress_highlight.png' corner='6,2,6,2' dest='0,14,961,18'\" "
        L"highlightminwidth=\"80\" highlightmaxwidth=\"951\" "
        L"cursorpattern=\"file='images/bullet/bullet_{index}.png'\"");
    bar->SetPos(ui::UiRect{100, 500, 1071, 532});
    return bar;
}

TEST_F(AddedControlsTest, AnimatedProgressGeometryFollowsTheValueWithinItsLimits) {
    struct Row {
        double value;
        ui::UiRect highlight;
        int cursorX;
    };
    const Row rows[] = {
        {0, {0, 14, 80, 18}, 0},      // minimum width; cursor 80 - 92 held at 0
        {5, {0, 14, 80, 18}, 0},      // 48 px filled, still the minimum
        {20, {0, 14, 194, 18}, 102},  // 194 - 92
        {50, {0, 14, 485, 18}, 393},
        {97.9, {0, 14, 950, 18}, 847},  // cursor held inside the bar (971 - 124)
        {100, {0, 14, 951, 18}, 847},   // highlight stops at its maximum
        {130, {0, 14, 951, 18}, 847},   // values past the maximum count as full
    };
    auto bar = InstallBar();
    for (const Row& row : rows) {
        bar->SetValue(row.value);
        const auto g = bar->ComputeGeometry();
        ASSERT_TRUE(g.highlight && g.cursor) << row.value;
        EXPECT_EQ(g.highlight->left, row.highlight.left) << row.value;
        EXPECT_EQ(g.highlight->top, row.highlight.top) << row.value;
        EXPECT_EQ(g.highlight->right, row.highlight.right) << row.value;
        EXPECT_EQ(g.highlight->bottom, row.highlight.bottom) << row.value;
        EXPECT_EQ(g.cursor->left, row.cursorX) << row.value;
        EXPECT_EQ(g.cursor->top, (32 - 48) / 2 - 1) << row.value;  // -9: centred, one up
        EXPECT_EQ(g.cursor->GetWidth(), 124);
        EXPECT_EQ(g.cursor->GetHeight(), 48);
        EXPECT_EQ(g.cursorImage, L"file='images/bullet/bullet_60.png'");
    }

    // Without a destination the highlight spans the whole height from the left edge; without a
    // highlight image or a pattern that part is not drawn.
    bar->SetAttribute(L"highlightimage", L"images/progress_highlight.png");
    bar->SetValue(50);
    auto g = bar->ComputeGeometry();
    ASSERT_TRUE(g.highlight);
    EXPECT_EQ(g.highlight->top, 0);
    EXPECT_EQ(g.highlight->bottom, 32);
    EXPECT_EQ(g.highlight->right, 485);
    bar->SetAttribute(L"highlightimage", L"");
    bar->SetAttribute(L"cursorpattern", L"");
    g = bar->ComputeGeometry();
    EXPECT_FALSE(g.highlight);
    EXPECT_FALSE(g.cursor);
}

TEST_F(AddedControlsTest, CursorFramesAdvanceOnTimerTicksWhileShownAndWrapAround) {
    std::vector<std::wstring> names;
    // Ticks by hand: frame numbers run 60, 62 ... 118 and back to 60.
    ui::Window* window = OpenSkinWindow(L"Install", L"install.xml");
    auto* shipped = dynamic_cast<ui::AnimatedProgress*>(window->FindControl(L"progress_install"));
    ASSERT_NE(shipped, nullptr);
    EXPECT_FALSE(shipped->IsAnimating());  // its area is hidden in the choosing view
    window->FindControl(L"layout_progress")->SetVisible(true);
    ASSERT_TRUE(shipped->IsAnimating());
    // The timer drives the frames at 30 per second.
    const int start = shipped->GetCurrentFrame();
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return shipped->GetCurrentFrame() != start; }));
    shipped->SetVisible(false);
    EXPECT_FALSE(shipped->IsAnimating());
    const int stopped = shipped->GetCurrentFrame();
    int spins = 0;
    EXPECT_TRUE(UiTestDriver::WaitUntil([&] { return ++spins > 8; }));
    EXPECT_EQ(shipped->GetCurrentFrame(), stopped);  // hidden: ticks do nothing
    shipped->SetVisible(true);                       // shown again: starts over at frame 0
    EXPECT_EQ(shipped->GetCurrentFrame(), 0);
    for (int i = 0; i < 31; ++i) {
        names.push_back(shipped->ComputeGeometry().cursorImage);
        shipped->AdvanceFrame();
    }
    EXPECT_EQ(names[0], L"file='images/bullet/bullet_60.png'");
    EXPECT_EQ(names[1], L"file='images/bullet/bullet_62.png'");
    EXPECT_EQ(names[29], L"file='images/bullet/bullet_118.png'");
    EXPECT_EQ(names[30], L"file='images/bullet/bullet_60.png'");
}

TEST_F(AddedControlsTest, WithoutFramesPerSecondTheCursorStaysOnItsFirstFrame) {
    ui::Window* window = OpenSkinWindow(L"Install", L"install.xml");
    auto* bar = dynamic_cast<ui::AnimatedProgress*>(window->FindControl(L"progress_install"));
    ASSERT_NE(bar, nullptr);
    bar->SetAttribute(L"cursorfps", L"0");
    window->FindControl(L"layout_progress")->SetVisible(true);
    bar->SetVisible(false);
    bar->SetVisible(true);
    EXPECT_FALSE(bar->IsAnimating());
    EXPECT_EQ(bar->ComputeGeometry().cursorImage, L"file='images/bullet/bullet_60.png'");
}

QImage Render(ui::Control& control, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    control.Paint(painter);
    return image;
}

TEST_F(AddedControlsTest, QrBoxDrawsAMatrixOfTheRightLengthAndNothingOtherwise) {
    ui::QrCodeBox box;
    box.ApplyAttributeList(L"scale=\"4\" offset=\"2\"");
    box.SetPos(ui::UiRect{0, 0, 40, 40});
    box.SetMatrix(3, "100010001");  // a diagonal
    ASSERT_TRUE(box.IsMatrixDrawable());
    QImage image = Render(box, 40, 40);
    EXPECT_EQ(image.pixel(2, 2), qRgb(0, 0, 0));        // (0,0) dark
    EXPECT_EQ(image.pixel(6, 2), qRgb(255, 255, 255));  // (0,1) light
    EXPECT_EQ(image.pixel(11, 11), qRgb(0, 0, 0));      // (2,2) dark
    EXPECT_EQ(qAlpha(image.pixel(20, 20)), 0);          // outside the modules

    for (const char* wrong : {"10001000", "1000100010", ""}) {
        box.SetMatrix(3, wrong);
        EXPECT_FALSE(box.IsMatrixDrawable());
        image = Render(box, 40, 40);
        EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0) << wrong;
    }
    box.SetMatrix(0, "");
    EXPECT_FALSE(box.IsMatrixDrawable());
}

TEST_F(AddedControlsTest, RotateImageTurnsFiveDegreesATickAndStartsOverPastAFullTurn) {
    ui::RotateImage image;
    image.SetAttribute(L"bkimage", L"images/checkbox_checked.png");
    EXPECT_TRUE(image.HasImage());
    for (int i = 0; i < 72; ++i) {
        image.Turn();
    }
    EXPECT_EQ(image.GetAngle(), 360);
    image.Turn();
    EXPECT_EQ(image.GetAngle(), 0);
    // Its own timer turns it too.
    const int before = image.GetAngle();
    ASSERT_TRUE(UiTestDriver::WaitUntil([&] { return image.GetAngle() != before; }));
    image.SetAttribute(L"bkimage", L"images/no_such.png");
    EXPECT_FALSE(image.HasImage());
}

}  // namespace
