/*
 * Implements TextServices on a QTextDocument. One cursor holds the selection, and an insert format
 * holds what ReplaceSelection writes. SetSelection loads that format from the character before the
 * selection start, so new text continues its neighbour. SetSelectionFormat changes either the
 * selected text or that pending format. Positions are plain-text offsets, and hit testing,
 * painting and sizing all go through the document's layout.
 */
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

#include "installer/ui/text_services.h"

namespace ui {
namespace {

class QtTextServices : public TextServices {
public:
    // m_document is declared before m_cursor, so the cursor is built on a constructed document.
    // The body runs after m_font and m_color exist.
    QtTextServices() : m_cursor(&m_document) {
        m_document.setDocumentMargin(0);
        m_document.setUndoRedoEnabled(false);
        m_insertFormat = DefaultQtFormat();
    }

    void SetDefaultFormat(const QFont& font, const QColor& color) override {
        m_font = font;
        m_color = color;
        m_document.setDefaultFont(font);
        // Text written in the old default keeps up with the new one.
        QTextCursor all(&m_document);
        all.select(QTextCursor::Document);
        QTextCharFormat f;
        f.setFont(font);
        all.mergeCharFormat(f);
        m_insertFormat.setFont(font);
        if (!m_insertFormat.hasProperty(QTextFormat::ForegroundBrush)) {
            m_insertFormat.setForeground(color);
        }
    }

    CharFormat GetDefaultFormat() const override {
        CharFormat f;
        f.dwMask = CFM_COLOR | CFM_UNDERLINE;
        f.crTextColor = m_color;
        return f;
    }

    void SetLayout(int width, bool multiline, Qt::Alignment alignment) override {
        QTextOption option = m_document.defaultTextOption();
        option.setWrapMode(multiline ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        option.setAlignment(alignment);
        m_document.setDefaultTextOption(option);
        m_document.setTextWidth(width);
        // Alignment is also merged into each existing block's format, so blocks that carry their
        // own alignment take the new one too.
        QTextCursor all(&m_document);
        all.select(QTextCursor::Document);
        QTextBlockFormat block;
        block.setAlignment(alignment);
        all.mergeBlockFormat(block);
    }

    // characterCount includes the final paragraph separator: an empty document reports 1, which
    // gives length 0.
    int GetTextLength() const override { return std::max(0, m_document.characterCount() - 1); }

    std::wstring GetText() const override { return m_document.toPlainText().toStdWString(); }

    void SetSelection(int cpMin, int cpMax) override {
        const int length = GetTextLength();
        // cpMin of -1 collapses the selection to its end.
        if (cpMin == -1) {
            const int at = m_cursor.selectionEnd();
            m_cursor.setPosition(at);
        } else {
            // A cpMax of -1 or past the end means end of text, and then both ends are clamped.
            // With length 10, (12, 5) gives an empty selection at 10.
            if (cpMax == -1 || cpMax > length) {
                cpMax = length;
            }
            cpMin = std::clamp(cpMin, 0, length);
            cpMax = std::clamp(cpMax, cpMin, length);
            m_cursor.setPosition(cpMin);
            m_cursor.setPosition(cpMax, QTextCursor::KeepAnchor);
        }
        m_insertFormat = FormatBefore(m_cursor.selectionStart());
    }

    void ReplaceSelection(const std::wstring& text) override {
        m_cursor.insertText(QString::fromStdWString(text), m_insertFormat);
    }

    void SetSelectionFormat(const CharFormat& format) override {
        QTextCharFormat f;
        if (format.dwMask & CFM_COLOR) {
            f.setForeground(format.crTextColor);
        }
        if (format.dwMask & CFM_UNDERLINE) {
            f.setFontUnderline((format.dwEffects & CFE_UNDERLINE) != 0);
        }
        // With no selection, the change waits in the insert format for the next ReplaceSelection.
        if (m_cursor.hasSelection()) {
            m_cursor.mergeCharFormat(f);
        } else {
            m_insertFormat.merge(f);
        }
    }

    CharFormat GetCharFormatAt(int position) const override {
        QTextCursor c(const_cast<QTextDocument*>(&m_document));
        // A cursor's charFormat is that of the character before it, so position + 1 reads the
        // character at position: position 0 puts the cursor at 1.
        c.setPosition(std::clamp(position + 1, 0, GetTextLength()));
        const QTextCharFormat f = c.charFormat();
        CharFormat out;
        out.dwMask = CFM_COLOR | CFM_UNDERLINE;
        out.crTextColor = f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : m_color;
        out.dwEffects = f.fontUnderline() ? CFE_UNDERLINE : 0;
        return out;
    }

    int CharFromPos(UiPoint point) const override {
        m_document.documentLayout()->documentSize();  // lays the text out when it is not yet
        for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            if (!layout) {
                continue;
            }
            const QPointF origin = layout->position();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const QRectF cells = line.naturalTextRect().translated(origin);
                // Only points inside a line's drawn text rectangle count as hits; blank space
                // beside or between lines returns -1.
                if (point.y < cells.top() || point.y >= cells.bottom() || point.x < cells.left() ||
                    point.x >= cells.right()) {
                    continue;
                }
                const int at = line.xToCursor(point.x - origin.x(), QTextLine::CursorOnCharacter);
                // A cursor index outside this line's characters, such as its end, is not a
                // character and yields -1.
                if (at < line.textStart() || at >= line.textStart() + line.textLength()) {
                    return -1;
                }
                return block.position() + at;
            }
        }
        return -1;
    }

    UiPoint PosFromChar(int position) const override {
        m_document.documentLayout()->documentSize();
        const QTextBlock block = m_document.findBlock(position);
        // Only existing characters are mapped: the position after the last one, like any
        // out-of-range position, gives {-1, -1}.
        if (position < 0 || position >= GetTextLength() || !block.isValid() || !block.layout()) {
            return UiPoint{-1, -1};
        }
        const QTextLayout* layout = block.layout();
        const int inBlock = position - block.position();
        const QTextLine line = layout->lineForTextPosition(inBlock);
        if (!line.isValid()) {
            return UiPoint{-1, -1};
        }
        const QPointF origin = layout->position();
        // Gives the character's left edge and its line's top, each rounded by adding 0.5 before
        // truncating.
        return UiPoint{static_cast<int>(origin.x() + line.cursorToX(inBlock) + 0.5),
                       static_cast<int>(origin.y() + line.y() + 0.5)};
    }

    QSize ContentSize() const override {
        return QSize(static_cast<int>(m_document.idealWidth() + 0.5),
                     static_cast<int>(m_document.size().height() + 0.5));
    }

    void Draw(QPainter& painter, const QRect& rect) const override {
        painter.save();
        painter.translate(rect.topLeft());
        QAbstractTextDocumentLayout::PaintContext context;
        // Text with no colour of its own draws in the default colour. The clip is in translated
        // coordinates, so it spans rect's size from (0, 0).
        context.palette.setColor(QPalette::Text, m_color);
        context.clip = QRectF(0, 0, rect.width(), rect.height());
        m_document.documentLayout()->draw(&painter, context);
        painter.restore();
    }

private:
    QTextCharFormat DefaultQtFormat() const {
        QTextCharFormat f;
        f.setFont(m_font);
        f.setForeground(m_color);
        return f;
    }

    QTextCharFormat FormatBefore(int position) const {
        if (position <= 0) {
            return DefaultQtFormat();
        }
        QTextCursor c(const_cast<QTextDocument*>(&m_document));
        c.setPosition(position);
        QTextCharFormat f = c.charFormat();
        // Runs without their own colour get the default colour, so the insert format always
        // carries one.
        if (!f.hasProperty(QTextFormat::ForegroundBrush)) {
            f.setForeground(m_color);
        }
        return f;
    }

    QTextDocument m_document;
    QTextCursor m_cursor;
    QTextCharFormat m_insertFormat;
    QFont m_font;
    QColor m_color = Qt::black;
};

}  // namespace

std::unique_ptr<TextServices> CreateQtTextServices() {
    return std::make_unique<QtTextServices>();
}

}  // namespace ui
