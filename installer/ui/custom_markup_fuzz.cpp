// Fuzz target of the rich edit's text markup: any text must render without a crash, and the link
// table must only name ranges of the shown text. Built as a libFuzzer target with clang
// (-DZU_MARKUP_LIBFUZZER=ON), else with markup_fuzz_driver.cpp, which replays seeds and mutations.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QApplication>

#include "installer/ui/rich_edit.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ui::RichEdit* edit = [] {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "installer_markup_fuzz";
            static char* argv[] = {name, nullptr};
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
            new QApplication(argc, argv);
        }
        auto* e = new ui::RichEdit();
        e->ApplyAttributeList(L"customformat=\"true\" rich=\"true\" multiline=\"true\"");
        e->SetPos(ui::UiRect{0, 0, 300, 200});
        e->Init();
        return e;
    }();
    if (size > 8192) {
        return 0;
    }
    edit->SetText(zu::platform::utf8ToWide(std::string(reinterpret_cast<const char*>(data), size)));
    const int length = edit->GetTextServices()->GetTextLength();
    for (const ui::CustomLinkInfo& link : edit->GetCustomLinks()) {
        if (link.cpMin < 0 || link.cpMax > length || link.cpMin >= link.cpMax) {
            std::abort();
        }
    }
    std::wstring text;
    std::wstring url;
    for (int y = 0; y < 60; y += 7) {
        for (int x = -5; x < 320; x += 13) {
            edit->HittestCustomLink(x, y, text, url);
        }
    }
    return 0;
}
