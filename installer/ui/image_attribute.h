#pragma once
// An image as a skin names it: a plain file path, or "file='x.png' corner='l,t,r,b' dest='...'
// source='...' fade='0..255'". Drawn as a nine-slice: the corners keep their size, the middle
// parts stretch.
#include <QPainter>

#include <optional>
#include <string>

#include "installer/ui/window_types.h"

namespace ui {

struct ImageAttribute {
    std::wstring file;
    UiRect corner;
    std::optional<UiRect> dest;    // relative to the control
    std::optional<UiRect> source;  // part of the image file
    int fade = 255;

    // Parses a skin image description; an empty text gives an empty file. No I/O; any thread.
    static ImageAttribute Parse(const std::wstring& description);
    bool IsEmpty() const { return file.empty(); }
};

// Parses "l,t,r,b" (missing parts 0). No I/O; any thread.
UiRect ParseRect(const std::wstring& text);

// Draws the image into target (window coordinates) using the attribute's source, corners and
// fade; the image comes from the skin (GlobalManager::GetImage). Returns false when the image
// cannot be had. GUI thread.
bool DrawImage(QPainter& painter, const ImageAttribute& image, const QRect& target);

// Draws the description into the control rectangle, honouring its own "dest". GUI thread.
bool DrawImageInControl(QPainter& painter, const std::wstring& description, const UiRect& controlRect);

}  // namespace ui
