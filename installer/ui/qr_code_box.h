#pragma once
// A box that draws a QR matrix: N x N modules of "scale" pixels, "offset" pixels in, black for
// "1" and white for "0". A matrix whose length is not N x N draws nothing.
#include "installer/ui/box.h"

namespace ui {

class QrCodeBox : public Box {
public:
    std::wstring GetType() const override { return L"QrCodeBox"; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void PaintChild(QPainter& painter) override;

    // Sets the matrix: size modules per side, text of size * size "0"/"1". Window's thread.
    void SetMatrix(int size, const std::string& matrix);
    bool IsMatrixDrawable() const;

private:
    int m_size = 0;
    int m_scale = 5;
    int m_offset = 5;
    std::string m_matrix;
};

}  // namespace ui
