#include "installer/ui/rich_edit.h"

#include "installer/ui/global_manager.h"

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
        m_bReadOnly = value == L"true";
    } else if (name == L"multiline") {
        m_bMultiline = value == L"true";
        ApplyLayout();
    } else if (name == L"rich") {
        m_bRich = value == L"true";
    } else if (name == L"align" || name == L"text_align") {
        m_textAlign = value.find(L"right") != std::wstring::npos                           ? HorAlign::Right
                      : value.find(L"center") != std::wstring::npos && value != L"vcenter" ? HorAlign::Center
                                                                                           : HorAlign::Left;
        if (value.find(L"vcenter") != std::wstring::npos) {
            m_textVAlign = VerAlign::Center;
        } else if (value.find(L"bottom") != std::wstring::npos) {
            m_textVAlign = VerAlign::Bottom;
        }
        ApplyLayout();
    } else if (name == L"autovscroll" || name == L"autohscroll" || name == L"vscrollbar" ||
               name == L"hscrollbar" || name == L"wantreturn" || name == L"wanttab" ||
               name == L"prompttext" || name == L"promptmode") {
        // The plug-in's edits never scroll, take no keys and show no prompt.
    } else {
        Control::SetAttribute(name, value);
    }
}

void RichEdit::Init() {
    if (m_bInited) {
        return;
    }
    m_services = CreateQtTextServices();
    m_services->SetDefaultFormat(
        GlobalManager::GetFont(m_sFontId),
        GlobalManager::GetTextColor(m_sTextColor.empty() ? GlobalManager::GetDefaultTextColor()
                                                         : m_sTextColor));
    ApplyLayout();
    m_services->SetSelection(0, -1);
    m_services->ReplaceSelection(m_sText);
    m_bInited = true;
}

void RichEdit::SetText(const std::wstring& text) {
    m_sText = text;
    if (!m_bInited) {
        return;
    }
    m_services->SetSelection(0, -1);
    m_services->ReplaceSelection(text);
    Arrange();
    Invalidate();
}

std::wstring RichEdit::GetShownText() const {
    return m_services ? m_services->GetText() : std::wstring();
}

void RichEdit::SetFont(const std::wstring& fontId) {
    m_sFontId = fontId;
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
        m_services->SetLayout(GetPos().GetWidth() > 0 ? GetPos().GetWidth() : -1, m_bMultiline, Alignment());
    }
}

void RichEdit::SetPos(const UiRect& rc) {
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
    const QSize s = m_services->ContentSize();
    return {s.width(), s.height()};
}

UiPoint RichEdit::ToTextPoint(UiPoint windowPoint) const {
    const UiRect& rc = GetPos();
    int top = rc.top;
    if (m_services && m_textVAlign != VerAlign::Top) {
        const int spare = rc.GetHeight() - m_services->ContentSize().height();
        top += m_textVAlign == VerAlign::Center ? spare / 2 : spare;
    }
    return UiPoint{windowPoint.x - rc.left, windowPoint.y - top};
}

void RichEdit::PaintText(QPainter& painter) {
    if (!m_services) {
        return;
    }
    const UiRect& rc = GetPos();
    const UiPoint origin = ToTextPoint(UiPoint{0, 0});
    m_services->Draw(painter, QRect(-origin.x, -origin.y, rc.GetWidth(), rc.GetHeight()));
}

}  // namespace ui
