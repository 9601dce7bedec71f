#pragma once
// The licence and privacy links of the agreement texts: the markup that shows them, and the
// handler that opens the one under the mouse.
#include <string>

#include "installer/ui/control.h"

namespace ui {
class RichEdit;
}

namespace zu::installer {

// Returns url with the characters that could end or change the markup around it (quotes, angle
// brackets, white space and control characters) percent-encoded; "%" itself is kept, so an
// encoded URL stays as it is. Pure; any thread.
std::wstring EscapeUrlForMarkup(const std::wstring& url);

// The install window's agreement line: "已阅读并同意《游戏许可及服务协议》和《游戏隐私政策》" with the
// two titles as links. Pure; any thread.
std::wstring InstallAgreementMarkup(const std::wstring& protocolUrl, const std::wstring& privacyUrl);

// The agreement dialog's request: "进入下一步前，请先阅读并同意《游戏许可及服务协议》和《游戏隐私政策》".
// Pure; any thread.
std::wstring AgreeDialogMarkup(const std::wstring& protocolUrl, const std::wstring& privacyUrl);

// Whether the browser may be given url: an absolute http or https URL with a host. Pure; any thread.
bool IsOpenableLink(const std::wstring& url);

// The link-click handler of the agreement texts: opens the link under the event's point with the
// shell when it is openable (others are logged and ignored). Returns true. Window's thread.
bool OpenCustomLinkAt(ui::RichEdit* edit, const ui::EventArgs& args);

}  // namespace zu::installer
