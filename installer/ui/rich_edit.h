#pragma once
// A windowless rich edit: text with character formats kept by a text engine (text_services.h),
// drawn in the control. The plug-in uses it read-only, for text with coloured runs and links.
#include <cstdint>
#include <memory>
#include <vector>

#include "installer/ui/control.h"
#include "installer/ui/text_services.h"

namespace ui {

// A link of the shown text: the characters [cpMin, cpMax) (text engine positions) and its URL.
struct CustomLinkInfo {
    std::int32_t cpMin = 0;
    std::int32_t cpMax = 0;
    std::wstring text;
    std::wstring url;
};

// One element of the text markup, as the parser finds it.
struct CustomTagElement {
    static constexpr size_t npos = std::wstring::npos;
    int type = 0;  // 0 none, 1 link ("<a"), 2 colour ("<c")
    size_t tagStart = npos;
    size_t tagEnd = npos;      // the ">" that closes the opening tag
    size_t closeStart = npos;  // "</a>" or "</c>"
    std::wstring color;        // from "#" on
    std::wstring href;
    bool underline = false;
    std::wstring content;
};

// Text markup, when "customformat" (and "rich") is on: <c #RRGGBB>coloured</c> and
// <a href='url' underline='true'>link</a>, nestable; anything else is plain text. Malformed
// markup is shown as plain text from the broken element on.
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

    void SetCustomFormat(bool on) { m_bCustomFormat = on; }
    bool IsCustomFormat() const { return m_bCustomFormat; }
    // The links of the current text, in text order. Window's thread.
    const std::vector<CustomLinkInfo>& GetCustomLinks() const { return m_linkInfo; }
    // The link under the window point: its text and URL; false (url untouched) when the point is
    // on no link's character. Window's thread.
    bool HittestCustomLink(int x, int y, std::wstring& linkText, std::wstring& url) const;

    // Markup steps, public for tests.
    void SetCustomFormatText(const std::wstring& text);
    static bool FindNextCustomTag(const std::wstring& text, size_t from, CustomTagElement& element);
    static void ParseCustomTagAttributes(const std::wstring& text, size_t tagStart, size_t tagEnd,
                                         CustomTagElement& element);
    static std::wstring ExtractQuotedValue(const std::wstring& text, size_t at, size_t tagEnd);
    // The colour a colour text gives: base-16 digits after "#" read as a 32-bit number (too many
    // digits saturate), low 24 bits as 0xRRGGBB; 0x0000FF (blue) when it is shorter than 7
    // characters or lacks the "#".
    static std::uint32_t ParseMarkupColor(const std::wstring& color);

    void OnButtonDown(UiPoint point) override;
    QCursor GetCursor(UiPoint point) const override;

    // The text engine; null before initialisation. Window's thread.
    TextServices* GetTextServices() const { return m_services.get(); }
    // Converts a window point to the text engine's coordinates (the scroll offset is always 0:
    // the plug-in's edits do not scroll).
    UiPoint ToTextPoint(UiPoint windowPoint) const;
    // The window point of the character's top left corner; (-1, -1) when there is none.
    UiPoint PosFromChar(int position) const;

protected:
    void InsertCustomFormatText(const std::wstring& text, size_t pos, int depth = 0);
    void ApplyTextColor(const std::wstring& color, int start, int end);
    void ApplyUnderline(int start, int end);
    void InsertPlain(const std::wstring& text);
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
    bool m_bCustomFormat = false;
    std::vector<CustomLinkInfo> m_linkInfo;
    HorAlign m_textAlign = HorAlign::Left;
    VerAlign m_textVAlign = VerAlign::Top;
};

}  // namespace ui
