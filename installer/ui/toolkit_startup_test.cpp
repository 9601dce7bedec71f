// The toolkit's start-up from the plug-in's resources.
#include <gtest/gtest.h>

#include "installer/testing/ui_test_driver.h"
#include "installer/ui/toolkit_startup.h"

namespace {

using zu::installer::testing::LogCapture;
using zu::installer::testing::ReadFileBytes;

// The toolkit's state lives for the whole process: each case starts from no skin at all, as the
// plug-in does when the host loads it.
class ToolkitStartupTest : public ::testing::Test {
protected:
    // The application object must exist before ResetForTests clears the process-wide toolkit state
    // left by an earlier case.
    void SetUp() override {
        zu::installer::testing::EnsureApplication();
        ui::GlobalManager::ResetForTests();
    }
};

TEST_F(ToolkitStartupTest, OpensTheSkinLoadsBothFontsAndStartsFromResources) {
    std::vector<std::string> asked;
    // The fake loader records each request as type and id, so the check below pins both which
    // resources are asked for and in what order.
    const auto result = ui::StartToolkitFromResources([&](int id, const std::wstring& type) {
        asked.push_back(std::string(type.begin(), type.end()) + " " + std::to_string(id));
        std::optional<std::vector<std::uint8_t>> bytes;
        if (type == L"THEME" && id == 102) {
            bytes = ReadFileBytes(ZU_INSTALLER_SKIN_ZIP);
        } else if (type == L"TTF_FONT" && id == 103) {
            bytes = ReadFileBytes(ZU_INSTALLER_FONT_SERIF);
        } else if (type == L"TTF_FONT" && id == 105) {
            bytes = ReadFileBytes(ZU_INSTALLER_FONT_SANS);
        }
        return bytes;
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"THEME 102", "TTF_FONT 103", "TTF_FONT 105"}));
    EXPECT_TRUE(result.skinOpened);
    EXPECT_EQ(result.fontsLoaded, 2);
    EXPECT_TRUE(result.started);
    // Both font names must resolve to entries backed by private fonts, and an image from the skin
    // archive must be readable.
    const ui::TFontInfo* serif = ui::GlobalManager::GetTFontInfo(L"sc_14");
    const ui::TFontInfo* sans = ui::GlobalManager::GetTFontInfo(L"sch_14");
    ASSERT_TRUE(serif && sans);
    EXPECT_NE(serif->m_privateFont, nullptr);
    EXPECT_NE(sans->m_privateFont, nullptr);
    EXPECT_NE(ui::GlobalManager::GetImage(L"images/bg_install.png"), nullptr);
}

TEST_F(ToolkitStartupTest, MissingResourcesAreLoggedAndTheRestGoesOn) {
    LogCapture log;
    // Only id 105 has bytes: the skin and font 103 fail, font 105 loads, and start-up still runs
    // to its end, so fontsLoaded is 1.
    const auto result = ui::StartToolkitFromResources([](int id, const std::wstring& type) {
        std::optional<std::vector<std::uint8_t>> bytes;
        if (id == 105) {
            bytes = ReadFileBytes(ZU_INSTALLER_FONT_SANS);
        }
        return bytes;
    });
    EXPECT_FALSE(result.skinOpened);
    EXPECT_EQ(result.fontsLoaded, 1);
    EXPECT_FALSE(result.started);  // no skin, so no global.xml
    // Each failure leaves a line naming its resource id; the captured text is printed when a check
    // fails.
    EXPECT_TRUE(log.Contains("FindResource failed for resource: 102")) << log.Text();
    EXPECT_TRUE(log.Contains("FindResourceW failed for resource ID: 103")) << log.Text();
}

}  // namespace
