/*
 * Builds the two agreement lines as rich-edit markup and opens a clicked link through the platform
 * shell. In the markup, each <c colour> run sets a text colour and two <a href> runs carry the
 * licence and privacy URLs. Every URL passes through EscapeUrlForMarkup before it is placed inside
 * a single-quoted href. Only links accepted by IsOpenableLink reach shellExecute.
 */
#include "installer/dialogs/agreement_links.h"

#include <QUrl>

#include <cstdio>

#include "installer/ui/rich_edit.h"
#include "installer/ui/ui_log.h"
#include "platform/process.h"
#include "platform/text.h"

namespace zu::installer {
namespace {

// Both public markups share this layout and differ only in the lead text and the two colours. The
// link titles and the joining "和" are fixed.
std::wstring LinkedAgreement(const wchar_t* lead, const wchar_t* textColor, const wchar_t* linkColor,
                             const std::wstring& protocolUrl, const std::wstring& privacyUrl) {
    const std::wstring text = textColor;
    const std::wstring link = linkColor;
    return L"<c " + text + L">" + lead + L"</c><c " + link + L"><a href='" + EscapeUrlForMarkup(protocolUrl) +
           L"'>《游戏许可及服务协议》</a></c><c " + text + L">和</c><c " + link + L"><a href='" +
           EscapeUrlForMarkup(privacyUrl) + L"'>《游戏隐私政策》</a></c>";
}

}  // namespace

std::wstring EscapeUrlForMarkup(const std::wstring& url) {
    std::wstring out;
    out.reserve(url.size());
    for (wchar_t c : url) {
        if (c == L'\'' || c == L'"' || c == L'<' || c == L'>' || c <= 0x20 || c == 0x7F) {
            wchar_t code[4];
            // Every escaped character is at most 0x7F, so two hex digits suffice and the four-unit
            // buffer holds "%XX" plus its NUL. For example, "'" becomes %27 and a space %20.
            std::swprintf(code, 4, L"%%%02X", static_cast<unsigned>(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring InstallAgreementMarkup(const std::wstring& protocolUrl, const std::wstring& privacyUrl) {
    return LinkedAgreement(L"已阅读并同意", L"#cec9ac", L"#D34F4C", protocolUrl, privacyUrl);
}

std::wstring AgreeDialogMarkup(const std::wstring& protocolUrl, const std::wstring& privacyUrl) {
    return LinkedAgreement(L"进入下一步前，请先阅读并同意", L"#f0ecde", L"#FF4E4E", protocolUrl, privacyUrl);
}

bool IsOpenableLink(const std::wstring& url) {
    const QUrl parsed(QString::fromStdWString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !parsed.host().isEmpty();
}

bool OpenCustomLinkAt(ui::RichEdit* edit, const ui::EventArgs& args) {
    constexpr const char* kFunction = "zu::installer::OpenCustomLinkAt";
    if (!edit) {
        return true;
    }
    std::wstring text;
    std::wstring url;
    if (!edit->HittestCustomLink(args.ptMouse.x, args.ptMouse.y, text, url) || url.empty()) {
        return true;
    }
    if (!IsOpenableLink(url)) {
        UI_LOG(spdlog::level::warn, kFunction, "link not opened, not an http(s) address: {}",
               zu::platform::wideToUtf8(url));
        return true;
    }
    zu::platform::ShellRequest request;
    request.verb = "open";
    request.file = zu::platform::wideToUtf8(url);
    const std::intptr_t result = zu::platform::shellExecute(request);
    // A result at or below kShellSuccessThreshold counts as failure and is only logged; the click
    // is still reported as handled.
    if (result <= zu::platform::kShellSuccessThreshold) {
        UI_LOG(spdlog::level::warn, kFunction, "opening {} failed: {}", request.file,
               static_cast<long long>(result));
    }
    return true;
}

}  // namespace zu::installer
