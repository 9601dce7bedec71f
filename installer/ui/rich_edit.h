#pragma once
// A windowless rich edit: text with character formats kept by a text engine (text_services.h),
// drawn in the control. The plug-in uses it read-only, for text with coloured runs and links.
#include <memory>

#include "installer/ui/control.h"
#include "installer/ui/text_services.h"

namespace ui {

class RichEdit : public Control {
public:
    RichEdit();
    ~RichEdit() override;

    std::wstring GetType() const override { return L"RichEdit"; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void Init() override;
    void SetPos(const UiRect& rc) override;
    void PaintText(QPainter& painter) override;

    // Stores the text and, once the control is initialised, shows it. Window's thread.
    virtual void SetText(const std::wstring& text);
    // The text last given to SetText (markup included).
    std::wstring GetText() const { return m_sText; }
    // The text as shown.
    std::wstring GetShownText() const;
    virtual void SetFont(const std::wstring& fontId);
    std::wstring GetFont() const { return m_sFontId; }
    void SetTextColor(const std::wstring& color);
    void SetReadOnly(bool readOnly) { m_bReadOnly = readOnly; }
    bool IsReadOnly() const { return m_bReadOnly; }
    bool IsRich() const { return m_bRich; }
    // Read-only without a caret and without mouse selection.
    void SetNoCaretReadonly() {
        m_bNoCaretReadonly = true;
        m_bReadOnly = true;
    }
    bool IsInited() const { return m_bInited; }

    // The text engine; null before initialisation. Window's thread.
    TextServices* GetTextServices() const { return m_services.get(); }
    // Converts a window point to the text engine's coordinates (the scroll offset is always 0:
    // the plug-in's edits do not scroll).
    UiPoint ToTextPoint(UiPoint windowPoint) const;

protected:
    UiSize EstimateContent(UiSize available) override;
    // Lays the engine's text out for the control's width and alignment.
    void ApplyLayout();
    Qt::Alignment Alignment() const;

    std::unique_ptr<TextServices> m_services;
    std::wstring m_sText;
    std::wstring m_sFontId;
    std::wstring m_sTextColor;
    bool m_bInited = false;
    bool m_bRich = true;
    bool m_bReadOnly = false;
    bool m_bMultiline = true;
    bool m_bNoCaretReadonly = false;
    HorAlign m_textAlign = HorAlign::Left;
    VerAlign m_textVAlign = VerAlign::Top;
};

}  // namespace ui
