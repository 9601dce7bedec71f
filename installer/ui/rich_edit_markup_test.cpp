// The rich edit's text markup: visible text, colour runs, underline and the link table; hit-testing
// of links by character; the font swap below Windows 10.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "installer/testing/ui_test_driver.h"
#include "installer/ui/global_manager.h"
#include "installer/ui/rich_edit.h"

namespace {

using zu::installer::testing::Narrow;
using zu::installer::testing::UiTestDriver;

std::vector<std::string> Runs(const ui::RichEdit& edit) {
    return zu::installer::testing::FormatRuns(edit);
}
std::vector<std::string> Links(const ui::RichEdit& edit) {
    return zu::installer::testing::LinkList(edit);
}

constexpr const char* kDefault = "808080";  // the edit's own colour in these tests

std::unique_ptr<ui::RichEdit> MakeEdit(bool rich = true, bool multiline = false) {
    auto edit = std::make_unique<ui::RichEdit>();
    edit->SetAttribute(L"customformat", L"true");
    edit->SetAttribute(L"rich", rich ? L"true" : L"false");
    edit->SetAttribute(L"multiline", multiline ? L"true" : L"false");
    edit->SetAttribute(L"normaltextcolor", L"#FF808080");
    edit->SetPos(ui::UiRect{10, 20, 610, 120});
    edit->Init();
    return edit;
}

class MarkupTest : public ::testing::Test {
protected:
    void SetUp() override { zu::installer::testing::EnsureApplication(); }
};

TEST_F(MarkupTest, MarkupTable) {
    struct Case {
        const wchar_t* markup;
        const char* shown;
        std::vector<std::string> runs;
        std::vector<std::string> links;
    };
    const std::string d = kDefault;
    const Case cases[] = {
        {L"plain", "plain", {"plain:" + d}, {}},
        {L"a<c #FF0000>b</c>c", "abc", {"a:" + d, "b:FF0000", "c:" + d}, {}},
        // Short colours are blue; a colour element without "#" keeps the default colour.
        {L"<c #fff>x</c>", "x", {"x:0000FF"}, {}},
        {L"<c>x</c>", "x", {"x:" + d}, {}},
        // Eight digits: the low 24 bits; too many digits saturate at 32 bits (white); digits stop
        // at the first non-hexadecimal character.
        {L"<c #80FF8000>x</c>", "x", {"x:FF8000"}, {}},
        {L"<c #123456789A>x</c>", "x", {"x:FFFFFF"}, {}},
        {L"<c #12345G7>x</c>", "x", {"x:012345"}, {}},
        // Underline values: only true, True and TRUE.
        {L"<a href='u' underline='True'>x</a>", "x", {"x:" + d + "_u"}, {"x->u@0,1"}},
        {L"<a href=\"u\" underline='yes'>x</a>", "x", {"x:" + d}, {"x->u@0,1"}},
        {L"<a underline='TRUE'>x</a>", "x", {"x:" + d + "_u"}, {"x->@0,1"}},  // no href: empty URL
        // A link around markup is coloured but not recorded.
        {L"<a href='u'><c #FF0000>x</c></a>", "x", {"x:FF0000"}, {}},
        {L"<a href='u'>x<c #00FF00>y</c></a>", "xy", {"x:" + d, "y:00FF00"}, {}},
        // A link inside a colour: coloured by the outer element and recorded.
        {L"<c #D34F4C><a href='u'>xy</a></c>z", "xyz", {"xy:D34F4C", "z:" + d}, {"xy->u@0,2"}},
        // Same-type nesting ends the outer element at the inner closing tag: the inner element has
        // no closing tag left and shows as text, all in the outer colour.
        {L"<c #111111>a<c #222222>b</c>c</c>",
         "a<c #222222>bc</c>",
         {"a<c #222222>b:111111", "c</c>:" + d},
         {}},
        // Different-type nesting: the outer colour overrides the inner one on the same range.
        {L"<a href='u'><c #111111>a</c></a>", "a", {"a:111111"}, {}},
        {L"<c #111111>a<a href='u'>b</a>c</c>", "abc", {"abc:111111"}, {"b->u@1,2"}},
        // Broken elements: the rest from the broken tag on is plain text.
        {L"a<c #FF0000 b", "a<c #FF0000 b", {"a<c #FF0000 b:" + d}, {}},
        {L"a<c #FF0000>b", "a<c #FF0000>b", {"a<c #FF0000>b:" + d}, {}},
        {L"<c #00FF00>x</c><a href='u'>y", "x<a href='u'>y", {"x:00FF00", "<a href='u'>y:" + d}, {}},
        // A URL with ">" ends the opening tag early: the quote is never closed, so no URL.
        {L"<a href='http://h/?a>b'>t</a>", "b'>t", {"b'>t:" + d}, {"b'>t->@0,4"}},
        // Empty content adds nothing; closing tags alone are text.
        {L"<c #FF0000></c>x</c>", "x</c>", {"x</c>:" + d}, {}},
        {L"<a href='u1'>L1</a>-<a href='u2'>L2</a>", "L1-L2", {"L1-L2:" + d}, {"L1->u1@0,2", "L2->u2@3,5"}},
    };
    auto edit = MakeEdit();
    for (const Case& c : cases) {
        edit->SetText(c.markup);
        const std::string where = Narrow(c.markup);
        EXPECT_EQ(Narrow(edit->GetShownText()), c.shown) << where;
        EXPECT_EQ(Runs(*edit), c.runs) << where;
        EXPECT_EQ(Links(*edit), c.links) << where;
        EXPECT_EQ(edit->GetText(), c.markup);  // the stored text keeps the markup
    }
}

TEST_F(MarkupTest, MarkupNeedsBothFlagsAndTextSetBeforeInitialisationIsRenderedThen) {
    auto literal = MakeEdit(/*rich=*/false);
    literal->SetText(L"<c #FF0000>x</c>");
    EXPECT_EQ(Narrow(literal->GetShownText()), "<c #FF0000>x</c>");
    EXPECT_TRUE(literal->GetCustomLinks().empty());

    ui::RichEdit early;
    early.SetAttribute(L"customformat", L"true");
    early.SetAttribute(L"text", L"<a href='u'>x</a>");
    EXPECT_EQ(early.GetTextServices(), nullptr);
    early.SetPos(ui::UiRect{0, 0, 300, 40});
    early.Init();
    EXPECT_EQ(Narrow(early.GetShownText()), "x");
    EXPECT_EQ(Links(early), std::vector<std::string>{"x->u@0,1"});

    // Replacing the text replaces the link table.
    early.SetText(L"none");
    EXPECT_TRUE(early.GetCustomLinks().empty());
    early.SetAttribute(L"customformat", L"yes");  // anything but "true" is off
    EXPECT_FALSE(early.IsCustomFormat());
}

TEST_F(MarkupTest, DeepNestingIsShownAsTextInsteadOfRecursingWithoutEnd) {
    std::wstring deep;
    for (int i = 0; i < 5000; ++i) {
        deep += i % 2 ? L"<a href='u'>" : L"<c #FF0000>";
    }
    deep += L"x";
    for (int i = 0; i < 5000; ++i) {
        deep += i % 2 ? L"</c>" : L"</a>";
    }
    auto edit = MakeEdit();
    edit->SetText(deep);
    EXPECT_FALSE(edit->GetShownText().empty());
}

TEST_F(MarkupTest, LinksAreHitByTheCharacterUnderThePointOnly) {
    auto edit = MakeEdit();
    edit->SetText(L"<a href='u1'>AB</a>-<a href='u2'>CD</a>");
    ASSERT_EQ(Narrow(edit->GetShownText()), "AB-CD");
    auto hit = [&](int position, int dx) {
        const ui::UiPoint at = edit->PosFromChar(position);
        std::wstring text;
        std::wstring url = L"untouched";
        const bool found = edit->HittestCustomLink(at.x + dx, at.y + 5, text, url);
        return found ? Narrow(url) + ":" + Narrow(text) : "none:" + Narrow(url) + ":" + Narrow(text);
    };
    EXPECT_EQ(hit(0, 1), "u1:AB");  // first character of a link
    EXPECT_EQ(hit(1, 1), "u1:AB");
    EXPECT_EQ(hit(2, 1), "none:untouched:");  // the character between the links
    EXPECT_EQ(hit(3, 1), "u2:CD");
    EXPECT_EQ(hit(4, 1), "u2:CD");

    // Outside every character's cell: past the end of the line, above and below it.
    const ui::UiPoint last = edit->PosFromChar(4);
    std::wstring text;
    std::wstring url;
    EXPECT_FALSE(edit->HittestCustomLink(last.x + 60, last.y + 5, text, url));
    EXPECT_FALSE(edit->HittestCustomLink(last.x + 1, last.y - 3, text, url));
    EXPECT_FALSE(edit->HittestCustomLink(last.x + 1, last.y + 80, text, url));
    EXPECT_FALSE(edit->HittestCustomLink(edit->GetPos().left - 2, last.y + 5, text, url));
}

TEST_F(MarkupTest, ResourceFontIdsBecomeSystemOnesBelowWindows10) {
    struct Case {
        const char* version;
        const wchar_t* asked;
        const wchar_t* used;
    };
    const Case cases[] = {
        {"6.3.9600", L"sch_14", L"system_14"},          {"6.3.9600", L"sc_18", L"system_18"},
        {"6.1.7601", L"sc_bold_27", L"system_bold_27"}, {"6.3.9600", L"other_14", L"other_14"},
        {"10.0.19045", L"sch_14", L"sch_14"},           {"10.0.22631", L"sc_18", L"sc_18"},
    };
    for (const Case& c : cases) {
        setenv("ZU_WINDOWS_VERSION", c.version, 1);
        auto edit = MakeEdit();
        edit->SetFont(c.asked);
        EXPECT_EQ(edit->GetFont(), c.used) << c.version << " " << Narrow(c.asked);
        edit->SetAttribute(L"font", c.asked);
        EXPECT_EQ(edit->GetFont(), c.used);
    }
    unsetenv("ZU_WINDOWS_VERSION");
}

TEST_F(MarkupTest, PressOnALinkRaisesTheLinkEventWithThePointAndShowsTheHand) {
    auto edit = MakeEdit();
    edit->SetText(L"<a href='u1'>AB</a>-x");
    std::vector<ui::UiPoint> events;
    edit->AttachCustomLinkClick([&](const ui::EventArgs& args) {
        events.push_back(args.ptMouse);
        return true;
    });
    const ui::UiPoint onLink = edit->PosFromChar(1);
    const ui::UiPoint offLink = edit->PosFromChar(3);
    edit->OnButtonDown(ui::UiPoint{offLink.x + 1, offLink.y + 5});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(edit->GetCursor(ui::UiPoint{offLink.x + 1, offLink.y + 5}).shape(), Qt::ArrowCursor);
    edit->OnButtonDown(ui::UiPoint{onLink.x + 1, onLink.y + 5});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].x, onLink.x + 1);
    EXPECT_EQ(edit->GetCursor(ui::UiPoint{onLink.x + 1, onLink.y + 5}).shape(), Qt::PointingHandCursor);
}

}  // namespace
