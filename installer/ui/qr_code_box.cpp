/*
 * Draws a QR matrix as filled squares under the box's children, with module size and inset taken
 * from attributes multiplied by the global DPI factor.
 */
#include "installer/ui/qr_code_box.h"

#include "installer/ui/attribute_list.h"
#include "installer/ui/global_manager.h"

namespace ui {

void QrCodeBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
    Box::SetAttribute(name, value);
    if (name == L"scale") {
        // Box sees the attribute first; the value is multiplied by the DPI scale and truncated, so
        // 5 at 1.5 becomes 7.
        m_scale = static_cast<int>(ParseInt(value) * GlobalManager::GetDpiScale());
        Invalidate();
    } else if (name == L"offset") {
        m_offset = static_cast<int>(ParseInt(value) * GlobalManager::GetDpiScale());
        Invalidate();
    }
}

void QrCodeBox::SetMatrix(int size, const std::string& matrix) {
    m_size = size;
    m_matrix = matrix;
    Invalidate();
}

bool QrCodeBox::IsMatrixDrawable() const {
    return m_size >= 1 && m_matrix.size() == static_cast<size_t>(m_size) * static_cast<size_t>(m_size);
}

void QrCodeBox::PaintChild(QPainter& painter) {
    if (IsMatrixDrawable()) {
        const UiRect& rc = GetPos();
        for (int r = 0; r < m_size; ++r) {
            for (int c = 0; c < m_size; ++c) {
                const bool dark = m_matrix[size_t(r) * size_t(m_size) + size_t(c)] == '1';
                // Module (r, c) starts at scale·c + offset, scale·r + offset: with 5 and 5, module
                // (2, 3) starts 20 right and 15 down. Any character but '1' paints white.
                painter.fillRect(rc.left + m_scale * c + m_offset, rc.top + m_scale * r + m_offset, m_scale,
                                 m_scale, dark ? Qt::black : Qt::white);
            }
        }
    }
    Box::PaintChild(painter);
}

}  // namespace ui
