// Fuzz target of the rich edit's text markup: any text must render without a crash, and the link
// table must only name ranges of the shown text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QApplication>

#include "installer/ui/rich_edit.h"
#include "platform/text.h"
#include "zu/testing/fuzz_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once and reused by every input, so state left by one input can reach the next. A
    // QApplication is created only when none exists, and setenv without overwrite keeps a platform
    // already chosen.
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
    // Inputs above 8192 bytes are skipped to bound the work per run.
    if (size > 8192) {
        return 0;
    }
    edit->SetText(zu::platform::utf8ToWide(std::string(reinterpret_cast<const char*>(data), size)));
    // Every link must satisfy 0 <= cpMin < cpMax <= text length; abort turns a violation into a
    // reported crash.
    const int length = edit->GetTextServices()->GetTextLength();
    for (const ui::CustomLinkInfo& link : edit->GetCustomLinks()) {
        if (link.cpMin < 0 || link.cpMax > length || link.cpMin >= link.cpMax) {
            std::abort();
        }
    }
    std::wstring text;
    std::wstring url;
    // Probes a grid of points only to catch crashes: x from -5 in steps of 13, left of the control
    // included, and y from 0 in steps of 7. Results are ignored.
    for (int y = 0; y < 60; y += 7) {
        for (int x = -5; x < 320; x += 13) {
            edit->HittestCustomLink(x, y, text, url);
        }
    }
    return 0;
}

// Sample markup inputs, then short fragments of markup.
zu::testing::FuzzCorpus zuFuzzCorpus() {
    return {{
                "<c #cec9ac>已阅读并同意</c><c #D34F4C><a href='https://h/p'>《协议》</a></c>",
                "<a href='u' underline='True'>x</a><c #fff>y</c><c>z</c>",
                "<c #111111>a<c #222222>b</c>c</c>",
                "<a href='u'><c #FF0000>x</c></a>",
                "<a href='http://h/?a>b'>t</a>",
                "<c #123456789ABCDEF>x</c><a href=\"q\">r",
            },
            {"<a", "<c", "</a>", "</c>", ">", "#", "'", "\"", " href=", " underline='true'", "#FF00FF", "x",
             "雾", "\n", " ", "<", "/"}};
}
