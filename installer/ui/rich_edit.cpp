/*
 * Shows text in a control through a text engine created at Init: attributes and setters store the
 * text, font, colour and layout flags, and once the engine exists they push them into it and
 * re-lay out or repaint. When both "rich" and "customformat" are on, SetText goes through the
 * markup path, which clears the engine, inserts the text run by run, applies colours and
 * underlines to the inserted ranges and records link ranges in m_linkInfo. Hit-testing, cursor
 * choice and button presses map window points to engine characters through ToTextPoint and look
 * them up in that link table.
 */
#include "installer/ui/rich_edit.h"

#include <limits>

#include "installer/ui/global_manager.h"
#include "platform/machine.h"

namespace ui {

RichEdit::RichEdit() = default;
RichEdit::~RichEdit() = default;

void RichEdit::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"text") {
        SetText(value);
    } else if (name == L"font") {
        SetFont(value);
    } else if (name == L"normaltextcolor" || name == L"textcolor") {
        SetTextColor(value);
    } else if (name == L"readonly") {
        // Only the exact value "true" turns a flag on; anything else turns it off.
        m_bReadOnly = value == L"true";
    } else if (name == L"multiline") {
        m_bMultiline = value == L"true";
        // Line wrapping depends on the multiline flag, so the engine is laid out again.
        ApplyLayout();
    } else if (name == L"customformat") {
        m_bCustomFormat = value == L"true";
    } else if (name == L"rich") {
        m_bRich = value == L"true";
    } else if (name == L"align" || name == L"text_align") {
        ParseTextAlign(value, m_textAlign, m_textVAlign);
        ApplyLayout();
    } else if (name == L"autovscroll" || name == L"autohscroll" || name == L"vscrollbar" ||
               name == L"hscrollbar" || name == L"wantreturn" || name == L"wanttab" ||
               name == L"prompttext" || name == L"promptmode") {
        // The plug-in's edits never scroll, take no keys and show no prompt.
    } else {
        // Every attribute not handled here goes to the base control.
        Control::SetAttribute(name, value);
    }
}

void RichEdit::Init() {
    if (m_bInited) {
        return;
    }
    // Text, font and colour set before this point were only stored; they are pushed into the new
    // engine here.
    m_services = CreateQtTextServices();
    m_services->SetDefaultFormat(
        GlobalManager::GetFont(m_sFontId),
        GlobalManager::GetTextColor(m_sTextColor.empty() ? GlobalManager::GetDefaultTextColor()
                                                         : m_sTextColor));
    ApplyLayout();
    // Selecting 0 to -1 and replacing the selection puts the stored text in as plain text; with
    // markup on it is then rebuilt below.
    m_services->SetSelection(0, -1);
    m_services->ReplaceSelection(m_sText);
    m_bInited = true;
    if (m_bRich && m_bCustomFormat) {
        SetCustomFormatText(m_sText);
    }
}

void RichEdit::SetText(const std::wstring& text) {
    m_sText = text;
    // Before Init there is no engine: the text is only stored, and Init shows it.
    if (!m_bInited) {
        return;
    }
    if (m_bRich && m_bCustomFormat) {
        SetCustomFormatText(text);
    } else {
        m_services->SetSelection(0, -1);
        m_services->ReplaceSelection(text);
        // Plain text has no links, so the table of the previous text is dropped.
        m_linkInfo.clear();
    }
    Arrange();
    Invalidate();
}

std::wstring RichEdit::GetShownText() const {
    return m_services ? m_services->GetText() : std::wstring();
}

void RichEdit::SetFont(const std::wstring& fontId) {
    // Below Windows 10 the resource faces draw poorly: use the system's interface font there.
    std::wstring id = fontId;
    if (zu::platform::windowsVersion().major < 10) {
        // rfind(prefix, 0) == 0 is a starts-with test: "sch_14" becomes "system_14", "sc_bold_27"
        // becomes "system_bold_27".
        if (id.rfind(L"sch_", 0) == 0) {
            id = L"system_" + id.substr(4);
        } else if (id.rfind(L"sc_", 0) == 0) {
            id = L"system_" + id.substr(3);
        }
    }
    m_sFontId = id;
    if (m_services) {
        m_services->SetDefaultFormat(GlobalManager::GetFont(m_sFontId),
                                     GlobalManager::GetTextColor(m_sTextColor));
        Arrange();
        Invalidate();
    }
}

void RichEdit::SetTextColor(const std::wstring& color) {
    m_sTextColor = color;
    if (m_services) {
        m_services->SetDefaultFormat(GlobalManager::GetFont(m_sFontId),
                                     GlobalManager::GetTextColor(m_sTextColor));
        Invalidate();
    }
}

Qt::Alignment RichEdit::Alignment() const {
    return m_textAlign == HorAlign::Center  ? Qt::AlignHCenter
           : m_textAlign == HorAlign::Right ? Qt::AlignRight
                                            : Qt::AlignLeft;
}

void RichEdit::ApplyLayout() {
    if (m_services) {
        // Before the control has a positive width the engine gets -1 as its width.
        m_services->SetLayout(GetPos().GetWidth() > 0 ? GetPos().GetWidth() : -1, m_bMultiline, Alignment());
    }
}

void RichEdit::SetPos(const UiRect& rc) {
    // Only a width change alters line wrapping, so a move or height change skips the relayout.
    const bool resized = rc.GetWidth() != GetPos().GetWidth();
    Control::SetPos(rc);
    if (resized) {
        ApplyLayout();
    }
}

UiSize RichEdit::EstimateContent(UiSize available) {
    if (!m_services) {
        return {0, 0};
    }
    // The available size is not used; the result is the size of the laid-out text.
    const QSize s = m_services->ContentSize();
    return {s.width(), s.height()};
}

UiPoint RichEdit::ToTextPoint(UiPoint windowPoint) const {
    const UiRect& rc = GetPos();
    int top = rc.top;
    if (m_services && m_textVAlign != VerAlign::Top) {
        // For example, a height of 100 with 40 of text gives a top offset of 30 when centred and
        // 60 at the bottom.
        const int spare = rc.GetHeight() - m_services->ContentSize().height();
        top += m_textVAlign == VerAlign::Center ? spare / 2 : spare;
    }
    return UiPoint{windowPoint.x - rc.left, windowPoint.y - top};
}

UiPoint RichEdit::PosFromChar(int position) const {
    if (!m_services) {
        return UiPoint{-1, -1};
    }
    const UiPoint at = m_services->PosFromChar(position);
    if (at.x < 0) {
        return at;
    }
    const UiPoint origin = ToTextPoint(UiPoint{0, 0});
    // ToTextPoint of the window origin is (-left, -top), so subtracting it turns engine
    // coordinates back into window coordinates.
    return UiPoint{at.x - origin.x, at.y - origin.y};
}

void RichEdit::PaintText(QPainter& painter) {
    if (!m_services) {
        return;
    }
    const UiRect& rc = GetPos();
    const UiPoint origin = ToTextPoint(UiPoint{0, 0});
    // The rectangle starts at the control's left and its vertically aligned top.
    m_services->Draw(painter, QRect(-origin.x, -origin.y, rc.GetWidth(), rc.GetHeight()));
}

// --- markup -------------------------------------------------------------------------------

namespace {

// Nesting deeper than this is shown as plain text: deep enough for any real text, shallow
// enough that hostile input cannot exhaust the stack.
constexpr int kMaxMarkupDepth = 32;

bool HasMarkup(const std::wstring& text) {
    // Only opening tags count: content holding just closing tags or other text is inserted plain.
    return text.find(L"<a") != std::wstring::npos || text.find(L"<c") != std::wstring::npos;
}

}  // namespace

void RichEdit::InsertPlain(const std::wstring& text) {
    if (m_services && !text.empty()) {
        m_services->ReplaceSelection(text);
    }
}

void RichEdit::SetCustomFormatText(const std::wstring& text) {
    if (!m_services) {
        return;
    }
    // The engine text is cleared first, so inserted runs start at position 0 and link positions
    // match engine positions.
    m_services->SetSelection(0, -1);
    m_services->ReplaceSelection(L"");
    m_linkInfo.clear();
    InsertCustomFormatText(text, 0);
    m_services->SetSelection(-1, 0);
    // The default format is restored on the selection so later insertions do not take the last
    // run's colour or underline.
    m_services->SetSelectionFormat(m_services->GetDefaultFormat());
}

void RichEdit::InsertCustomFormatText(const std::wstring& text, size_t pos, int depth) {
    if (pos >= text.size() || !m_services) {
        return;
    }
    // Past 32 levels the rest of this content is inserted unparsed, which bounds the recursion.
    if (depth > kMaxMarkupDepth) {
        InsertPlain(text.substr(pos));
        return;
    }
    CustomTagElement element;
    while (FindNextCustomTag(text, pos, element)) {
        if (element.tagStart > pos) {
            InsertPlain(text.substr(pos, element.tagStart - pos));
        }
        // An element with empty content inserts nothing, so its tags vanish from the shown text.
        if (!element.content.empty()) {
            const int start = m_services->GetTextLength();
            const bool nested = HasMarkup(element.content);
            // Inner markup is formatted first; applying the outer colour afterwards overrides
            // inner colours on the same range.
            if (nested) {
                InsertCustomFormatText(element.content, 0, depth + 1);
            } else {
                InsertPlain(element.content);
            }
            const int end = m_services->GetTextLength();
            if (start < end) {
                if (element.type == 2 && !element.color.empty()) {
                    ApplyTextColor(element.color, start, end);
                } else if (element.type == 1 && element.underline) {
                    ApplyUnderline(start, end);
                }
                // A link whose content holds markup is formatted but not recorded in the link
                // table.
                if (element.type == 1 && !nested) {
                    m_linkInfo.push_back(CustomLinkInfo{start, end, element.content, element.href});
                }
            }
        }
        // Both closing tags are 4 characters long, so this skips past the element's closing tag.
        pos = element.closeStart + 4;
        if (pos >= text.size()) {
            return;
        }
        // Resetting the element keeps the colour, URL and underline flag of one tag from leaking
        // into the next.
        element = CustomTagElement();
    }
    if (pos < text.size()) {
        // This also covers a broken element: the loop stops with pos before it, so it and
        // everything after show as text.
        InsertPlain(text.substr(pos));
    }
}

bool RichEdit::FindNextCustomTag(const std::wstring& text, size_t from, CustomTagElement& element) {
    const size_t a = text.find(L"<a", from);
    const size_t c = text.find(L"<c", from);
    if (a == std::wstring::npos && c == std::wstring::npos) {
        return false;
    }
    // A missing tag is npos, the largest value, so the tag found wins; "x<c #1>y" gives a = npos,
    // c = 1, type 2.
    element.type = a < c ? 1 : 2;
    element.tagStart = std::min(a, c);
    element.tagEnd = text.find(L'>', element.tagStart);
    if (element.tagEnd == std::wstring::npos) {
        return false;
    }
    ParseCustomTagAttributes(text, element.tagStart, element.tagEnd, element);
    // The first closing tag of the same type ends the element, so same-type nesting closes the
    // outer element at the inner "</c>".
    element.closeStart = text.find(element.type == 1 ? L"</a>" : L"</c>", element.tagEnd);
    if (element.closeStart == std::wstring::npos) {
        return false;
    }
    element.content = text.substr(element.tagEnd + 1, element.closeStart - element.tagEnd - 1);
    return true;
}

void RichEdit::ParseCustomTagAttributes(const std::wstring& text, size_t tagStart, size_t tagEnd,
                                        CustomTagElement& element) {
    if (element.type == 2) {
        // A "#" counts only inside the opening tag; the colour runs up to the next space or the
        // closing ">".
        const size_t hash = text.find(L'#', tagStart);
        if (hash != std::wstring::npos && hash < tagEnd) {
            const size_t end = text.find_first_of(L" >", hash);
            element.color = text.substr(hash, (end == std::wstring::npos ? text.size() : end) - hash);
        }
        return;
    }
    // Attribute names are searched from the tag's start and accepted only before its ">".
    const size_t href = text.find(L"href", tagStart);
    if (href != std::wstring::npos && href < tagEnd) {
        element.href = ExtractQuotedValue(text, href, tagEnd);
    }
    const size_t underline = text.find(L"underline", tagStart);
    if (underline != std::wstring::npos && underline < tagEnd) {
        const std::wstring value = ExtractQuotedValue(text, underline, tagEnd);
        element.underline = value == L"true" || value == L"True" || value == L"TRUE";
    }
}

std::wstring RichEdit::ExtractQuotedValue(const std::wstring& text, size_t at, size_t tagEnd) {
    const size_t q = text.find_first_of(L"'\"", at);
    if (q == std::wstring::npos || q >= tagEnd) {
        return std::wstring();
    }
    // The value must close with the same quote character that opened it; "href='a>b'" ends the tag
    // at the first ">", so the closing quote lies past tagEnd and the value is empty.
    const size_t r = text.find(text[q], q + 1);
    if (r == std::wstring::npos || r > tagEnd) {
        return std::wstring();
    }
    return text.substr(q + 1, r - q - 1);
}

std::uint32_t RichEdit::ParseMarkupColor(const std::wstring& color) {
    // The length counts the "#": "#fff" is too short and gives 0x0000FF.
    if (color.size() < 7 || color[0] != L'#') {
        return 0x0000FF;
    }
    std::uint64_t v = 0;
    for (size_t i = 1; i < color.size(); ++i) {
        const wchar_t ch = color[i];
        int digit = -1;
        if (ch >= L'0' && ch <= L'9') {
            digit = ch - L'0';
        } else if (ch >= L'a' && ch <= L'f') {
            digit = ch - L'a' + 10;
        } else if (ch >= L'A' && ch <= L'F') {
            digit = ch - L'A' + 10;
        }
        if (digit < 0) {
            // Digits stop at the first non-hexadecimal character: "#12345G7" gives 0x012345.
            break;
        }
        // Saturation at 0xFFFFFFFF keeps long inputs from overflowing: "#123456789A" ends as
        // white, "#80FF8000" keeps FF8000.
        v = std::min<std::uint64_t>(v * 16 + std::uint64_t(digit), std::numeric_limits<std::uint32_t>::max());
    }
    return static_cast<std::uint32_t>(v) & 0xFFFFFFu;
}

void RichEdit::ApplyTextColor(const std::wstring& color, int start, int end) {
    const std::uint32_t rgb = ParseMarkupColor(color);
    CharFormat format;
    // Only the colour bit is in the mask, so an underline already on the range stays.
    format.dwMask = CFM_COLOR;
    format.crTextColor = QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF);
    m_services->SetSelection(start, end);
    m_services->SetSelectionFormat(format);
    // Collapsing the selection to the end and resetting its format keeps the next inserted run in
    // the default format.
    m_services->SetSelection(end, end);
    m_services->SetSelectionFormat(m_services->GetDefaultFormat());
}

void RichEdit::ApplyUnderline(int start, int end) {
    CharFormat format;
    format.dwMask = CFM_UNDERLINE;
    format.dwEffects = CFE_UNDERLINE;
    m_services->SetSelection(start, end);
    m_services->SetSelectionFormat(format);
    m_services->SetSelection(end, end);
    m_services->SetSelectionFormat(m_services->GetDefaultFormat());
}

bool RichEdit::HittestCustomLink(int x, int y, std::wstring& linkText, std::wstring& url) const {
    // The link text is cleared on every call, while the URL is written only on a hit.
    linkText.clear();
    if (m_linkInfo.empty()) {
        return false;
    }
    // A point in no character's cell (past the line's end, between lines) hits nothing.
    const int index = m_services ? m_services->CharFromPos(ToTextPoint(UiPoint{x, y})) : 0;
    if (index < 0) {
        return false;
    }
    for (const CustomLinkInfo& link : m_linkInfo) {
        // cpMax is exclusive: a link at [0, 2) covers characters 0 and 1.
        if (link.cpMin <= index && index < link.cpMax) {
            linkText = link.text;
            url = link.url;
            return true;
        }
    }
    return false;
}

void RichEdit::OnButtonDown(UiPoint point) {
    std::wstring text;
    std::wstring url;
    if (HittestCustomLink(point.x, point.y, text, url)) {
        // The event carries the pressed point, not the link; handlers can call HittestCustomLink
        // with it for the URL.
        SendEvent(kEventCustomLinkClick, point);
    }
}

QCursor RichEdit::GetCursor(UiPoint point) const {
    std::wstring text;
    std::wstring url;
    return HittestCustomLink(point.x, point.y, text, url) ? QCursor(Qt::PointingHandCursor)
                                                          : QCursor(Qt::ArrowCursor);
}

}  // namespace ui
