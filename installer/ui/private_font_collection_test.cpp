// Resource fonts: the private collection, the zh-CN family-name match, skin font registration.
#include <gtest/gtest.h>

#include <QFontInfo>

#include "installer/testing/ui_test_driver.h"
#include "installer/ui/global_manager.h"
#include "installer/ui/private_font_collection.h"

namespace {

using zu::installer::testing::LogCapture;
using zu::installer::testing::ReadFileBytes;

// Each test reads the two font files from paths set by the build and stops at once when either one
// is empty.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        zu::installer::testing::EnsureApplication();
        serif = ReadFileBytes(ZU_INSTALLER_FONT_SERIF);
        sans = ReadFileBytes(ZU_INSTALLER_FONT_SANS);
        ASSERT_FALSE(serif.empty());
        ASSERT_FALSE(sans.empty());
    }
    std::vector<std::uint8_t> serif;
    std::vector<std::uint8_t> sans;
};

// Adding the serif font twice gives two identical families, so the lookup must return index 0, not
// 2. The English name must not match, because that face has a zh-CN name.
TEST_F(FontTest, FamiliesAreMatchedByTheirChineseNameFirstMatchWinning) {
    ui::PrivateFontCollection collection;
    ASSERT_EQ(collection.AddMemoryFont(serif.data(), serif.size()), ui::PrivateFontCollection::Ok);
    ASSERT_EQ(collection.AddMemoryFont(sans.data(), sans.size()), ui::PrivateFontCollection::Ok);
    ASSERT_EQ(collection.AddMemoryFont(serif.data(), serif.size()), ui::PrivateFontCollection::Ok);
    ASSERT_EQ(collection.GetFamilyCount(), 3);  // the same font twice gives its family twice
    const auto& families = collection.GetFamilies();
    EXPECT_EQ(families[0].GetFamilyName(2052), L"思源宋体 CN");
    EXPECT_EQ(families[1].GetFamilyName(2052), L"思源黑体 Normal");
    EXPECT_EQ(families[0].GetFamilyName(1033), L"Mistharbor Serif CN");

    struct Case {
        std::wstring name;
        int family;  // index into families, -1: no match
    };
    // A family of -1 means the lookup must return null: a prefix of a real name and the empty name
    // match nothing.
    const Case cases[] = {
        {L"思源宋体 CN", 0},
        {L"思源黑体 Normal", 1},
        {L"Mistharbor Serif CN", -1},  // compared in its Chinese form only
        {L"思源宋体", -1},
        {L"", -1},
    };
    for (const Case& c : cases) {
        auto font = ui::FindFontFromPrivateCollection(&collection, c.name, 18, true, true, false);
        if (c.family < 0) {
            EXPECT_EQ(font, nullptr) << std::string(c.name.begin(), c.name.end());
            continue;
        }
        ASSERT_NE(font, nullptr);
        // The font must carry the Qt family name stored in the collection, not the name that was
        // searched for.
        EXPECT_EQ(font->family(), families[size_t(c.family)].RendererFamily());
        EXPECT_EQ(font->pixelSize(), 18);
        EXPECT_TRUE(font->bold());
        EXPECT_TRUE(font->underline());
        EXPECT_FALSE(font->italic());
        // The renderer really has it: the font resolves to the loaded face, not a fallback.
        EXPECT_EQ(QFontInfo(*font).family(), font->family());
    }
}

// Lookups on a null or empty collection are logged. Bytes that give no family, such as a 4096-byte
// fill pattern or the first 64 bytes of a real font, make the load fail with a logged status.
TEST_F(FontTest, MissingOrEmptyCollectionAndUndecodableBytesAreLoggedAndSkipped) {
    LogCapture log;
    EXPECT_EQ(ui::FindFontFromPrivateCollection(nullptr, L"思源宋体 CN", 14, false, false, false), nullptr);
    ui::PrivateFontCollection empty;
    EXPECT_EQ(ui::FindFontFromPrivateCollection(&empty, L"思源宋体 CN", 14, false, false, false), nullptr);
    EXPECT_TRUE(log.Contains("PrivateFontCollection is null.")) << log.Text();
    EXPECT_TRUE(log.Contains("No font families found in PrivateFontCollection.")) << log.Text();

    const std::vector<std::uint8_t> garbage(4096, 0x5a);
    EXPECT_FALSE(ui::GlobalManager::LoadFontFromMemory(garbage, L"103"));
    std::vector<std::uint8_t> truncated(serif.begin(), serif.begin() + 64);
    EXPECT_FALSE(ui::GlobalManager::LoadFontFromMemory(truncated, L"105"));
    EXPECT_TRUE(log.Contains("AddMemoryFont failed with status:")) << log.Text();
    ASSERT_TRUE(ui::GlobalManager::LoadFontFromMemory(serif, L"103"));
    EXPECT_TRUE(log.Contains("Successfully loaded custom font from resource ID: 103")) << log.Text();
    // The failed loads add nothing, so after one good load the global collection holds exactly one
    // family.
    EXPECT_EQ(ui::GlobalManager::GetPrivateFontCollection()->GetFamilyCount(), 1);
}

// A skin font whose family is in the collection gets a private QFont; an unknown family gets no
// private font and falls back to a renderer font under that name.
TEST_F(FontTest, SkinFontsUseTheCollectionWhenTheFamilyIsThereAndTheRendererOtherwise) {
    ASSERT_TRUE(ui::GlobalManager::LoadFontFromMemory(serif, L"103"));
    ASSERT_TRUE(ui::GlobalManager::LoadFontFromMemory(sans, L"105"));
    const ui::TFontInfo* known =
        ui::GlobalManager::AddFont(L"sc_14", L"思源宋体 CN", 14, false, false, false, true);
    const ui::TFontInfo* unknown =
        ui::GlobalManager::AddFont(L"other", L"No Such Family", 12, true, false, false, false);
    ASSERT_NE(known, nullptr);
    ASSERT_NE(unknown, nullptr);
    EXPECT_NE(known->m_privateFont, nullptr);
    EXPECT_EQ(unknown->m_privateFont, nullptr);
    EXPECT_EQ(unknown->m_hFont.family(), "No Such Family");
    // The test expects the last font added with the final flag true to become the default, and an
    // undefined id to resolve to the default font.
    EXPECT_EQ(ui::GlobalManager::GetDefaultFontId(), L"sc_14");
    EXPECT_EQ(ui::GlobalManager::GetFont(L"sc_14").family(), known->m_privateFont->family());
    EXPECT_EQ(ui::GlobalManager::GetFont(L"never_defined").family(), known->m_privateFont->family());
    ui::GlobalManager::AddFont(L"sch_14", L"思源黑体 Normal", 14, false, false, false, true);
    EXPECT_EQ(ui::GlobalManager::GetDefaultFontId(), L"sch_14");
}

}  // namespace
