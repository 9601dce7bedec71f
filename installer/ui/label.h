/*
 * Text support for controls. TextStyle bundles what Qt needs to draw a string. LabelTemplate adds
 * a text, a font id, colour names, alignment, padding and ellipsis flags to whatever control class
 * it derives from. Skin attributes arrive through SetAttribute. Each setter stores its value and
 * calls the base's Invalidate, and also Arrange when the change can alter the size. At paint time
 * Style() turns the stored names into a QFont and QColor through GlobalManager, and TextRect()
 * shrinks the control's position by the padding. EstimateContent uses the same style for "auto"
 * sizing.
 */
#pragma once
// Text controls: LabelTemplate adds a text with font, colours, alignment, padding, single or
// several lines and an end or middle ellipsis to any control class; Label is the plain one.
#include <QFontMetrics>
#include <QTextLayout>

#include <string>

#include "installer/ui/attribute_list.h"
#include "installer/ui/box.h"
#include "installer/ui/control.h"
#include "installer/ui/global_manager.h"
#include "installer/ui/image_attribute.h"

namespace ui {

// Draws text into rect with the skin's rules; returns the size it needs (for "auto"). GUI thread.
struct TextStyle {
    QFont font;
    QColor color;
    HorAlign align = HorAlign::Left;
    VerAlign valign = VerAlign::Center;
    bool singleLine = true;
    bool endEllipsis = false;
    bool midEllipsis = false;  // a path keeps its start and its end; wins over endEllipsis
};
QSize MeasureText(const std::wstring& text, const TextStyle& style, int maxWidth);
void DrawText(QPainter& painter, const std::wstring& text, const TextStyle& style, const QRect& rect);
// The text as DrawText shows it in `width`: elided on one line when the style asks. GUI thread.
QString ShownText(const std::wstring& text, const TextStyle& style, int width);

template <typename InheritType = Control>
class LabelTemplate : public InheritType {
public:
    std::wstring GetType() const override { return L"Label"; }

    // Unchanged text returns early, so there is no repaint. Layout is redone only when a dimension
    // is auto, since only then does the text change the control's size.
    virtual void SetText(const std::wstring& text) {
        if (m_text == text) {
            return;
        }
        m_text = text;
        if (this->GetFixedWidth() == DUI_LENGTH_AUTO || this->GetFixedHeight() == DUI_LENGTH_AUTO) {
            this->Arrange();
        }
        this->Invalidate();
    }
    virtual std::wstring GetText() const { return m_text; }
    virtual void SetFont(const std::wstring& fontId) {
        m_fontId = fontId;
        // Always re-arranges, because a new font changes the measured size even for fixed-size
        // parents.
        this->Arrange();
        this->Invalidate();
    }
    std::wstring GetFont() const { return m_fontId; }
    void SetTextColor(const std::wstring& color) {
        m_textColor = color;
        this->Invalidate();
    }
    std::wstring GetTextColor() const { return m_textColor; }
    HorAlign GetTextAlign() const { return m_textAlign; }

    // Unknown names pass to the base class, so a LabelBox still takes box attributes. Boolean
    // attributes are true only for the exact text "true"; "True" or "1" read as false.
    void SetAttribute(const std::wstring& name, const std::wstring& value) override {
        if (name == L"text") {
            SetText(value);
        } else if (name == L"font") {
            SetFont(value);
        } else if (name == L"normaltextcolor" || name == L"textcolor") {
            SetTextColor(value);
        } else if (name == L"disabledtextcolor") {
            m_disabledTextColor = value;
        } else if (name == L"align" || name == L"text_align") {
            ParseTextAlign(value, m_textAlign, m_textVAlign);
            this->Invalidate();
        } else if (name == L"textpadding") {
            m_textPadding = ParseRect(value);
            this->Arrange();
        } else if (name == L"singleline") {
            m_singleLine = value == L"true";
            this->Arrange();
        } else if (name == L"endellipsis") {
            m_endEllipsis = value == L"true";
        } else if (name == L"midellipsis") {
            m_midEllipsis = value == L"true";
        } else {
            InheritType::SetAttribute(name, value);
        }
    }

    void PaintText(QPainter& painter) override {
        if (m_text.empty()) {
            return;
        }
        // Draws through the same style and rectangle that GetShownText uses, so both report the
        // same elision.
        DrawText(painter, m_text, Style(), TextRect());
    }
    // The text as it is drawn at the current size. GUI thread.
    std::wstring GetShownText() const {
        return ShownText(m_text, Style(), TextRect().width()).toStdWString();
    }

protected:
    // Padding is subtracted from each side. If it exceeds the control's size, the width or height
    // becomes non-positive and DrawText draws nothing.
    QRect TextRect() const {
        const UiRect& rc = this->GetPos();
        return QRect(rc.left + m_textPadding.left, rc.top + m_textPadding.top,
                     rc.GetWidth() - m_textPadding.left - m_textPadding.right,
                     rc.GetHeight() - m_textPadding.top - m_textPadding.bottom);
    }

    // Colour choice: the disabled colour when the control is not really enabled and one is set,
    // else the label's own colour, else the skin default. Example: textcolor "white" and
    // disabledtextcolor "gray" on a disabled control give "gray".
    TextStyle Style() const {
        TextStyle style;
        style.font = GlobalManager::GetFont(m_fontId);
        std::wstring color = m_textColor.empty() ? GlobalManager::GetDefaultTextColor() : m_textColor;
        if (!this->IsReallyEnabled() && !m_disabledTextColor.empty()) {
            color = m_disabledTextColor;
        }
        style.color = GlobalManager::GetTextColor(color);
        style.align = m_textAlign;
        style.valign = m_textVAlign;
        style.singleLine = m_singleLine;
        style.endEllipsis = m_endEllipsis;
        style.midEllipsis = m_midEllipsis;
        return style;
    }

    // Text wraps at the available width minus horizontal padding. When that leaves nothing
    // (available.cx ≤ padding), the text is measured without a bound. Example: available 200 with
    // padding 10+10 wraps at 180, and the result is the text size plus 20 wide and plus the
    // vertical padding high.
    UiSize EstimateContent(UiSize available) override {
        const int padX = m_textPadding.left + m_textPadding.right;
        const int padY = m_textPadding.top + m_textPadding.bottom;
        const int limit = available.cx > padX ? available.cx - padX : 1 << 20;
        const QSize s = MeasureText(m_text, Style(), limit);
        return {s.width() + padX, s.height() + padY};
    }

    std::wstring m_text;
    std::wstring m_fontId;
    std::wstring m_textColor;
    std::wstring m_disabledTextColor;
    HorAlign m_textAlign = HorAlign::Left;
    VerAlign m_textVAlign = VerAlign::Center;
    UiRect m_textPadding;
    bool m_singleLine = true;
    bool m_endEllipsis = false;
    bool m_midEllipsis = false;
};

using Label = LabelTemplate<Control>;
using LabelBox = LabelTemplate<Box>;

}  // namespace ui
