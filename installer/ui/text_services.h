#pragma once
// The text engine behind the rich edit, reduced to what the control asks of it: a text with
// character formats, a selection that insertions replace, formats set on the selection, the
// character under a point, and drawing. Positions count UTF-16 units, as the engine's do.
#include <QColor>
#include <QFont>
#include <QPainter>

#include <cstdint>
#include <memory>
#include <string>

#include "installer/ui/window_types.h"

namespace ui {

constexpr std::uint32_t CFM_UNDERLINE = 0x00000004;
constexpr std::uint32_t CFM_COLOR = 0x40000000;
constexpr std::uint32_t CFE_UNDERLINE = 0x00000004;

struct CharFormat {
    std::uint32_t dwMask = 0;     // which of the fields below count
    std::uint32_t dwEffects = 0;  // CFE_UNDERLINE
    QColor crTextColor;
};

class TextServices {
public:
    virtual ~TextServices() = default;

    // The format of text without its own (font and colour of the control).
    virtual void SetDefaultFormat(const QFont& font, const QColor& color) = 0;
    virtual CharFormat GetDefaultFormat() const = 0;
    // Horizontal alignment of the paragraphs and whether lines wrap at width.
    virtual void SetLayout(int width, bool multiline, Qt::Alignment alignment) = 0;

    virtual int GetTextLength() const = 0;
    virtual std::wstring GetText() const = 0;
    // cpMin 0 and cpMax -1 select everything; cpMin -1 removes the selection, leaving the caret at
    // its end. Otherwise [cpMin, cpMax), clamped to the text.
    virtual void SetSelection(int cpMin, int cpMax) = 0;
    // Replaces the selection by text in the insertion format (that of the character before the
    // caret, or the format last set on an empty selection); the caret follows the new text.
    virtual void ReplaceSelection(const std::wstring& text) = 0;
    // Merges the format's masked fields into the selection, or into the insertion format when the
    // selection is empty.
    virtual void SetSelectionFormat(const CharFormat& format) = 0;
    // The format of the character at position (colour always set, underline in dwEffects).
    virtual CharFormat GetCharFormatAt(int position) const = 0;

    // The character whose cell holds point (relative to the text's top left corner); -1 when the
    // point is in no character's cell.
    virtual int CharFromPos(UiPoint point) const = 0;
    // The top left corner of the character's cell (relative to the text's corner); (-1, -1)
    // when there is no such character.
    virtual UiPoint PosFromChar(int position) const = 0;
    virtual QSize ContentSize() const = 0;
    virtual void Draw(QPainter& painter, const QRect& rect) const = 0;
};

// The Qt implementation (a QTextDocument). GUI thread.
std::unique_ptr<TextServices> CreateQtTextServices();

}  // namespace ui
