/*
 * Turns a skin's image description into an ImageAttribute and paints it with a QPainter.
 * DrawImageInControl parses the text and places the target rectangle in the control, shifted by
 * "dest" when one is given. DrawImage then takes the decoded image from GlobalManager's cache and
 * clips the "source" part to it. It scales the painter opacity by fade/255 and draws either one
 * stretched copy or nine slices cut by "corner". The painter's opacity is restored before
 * returning, so callers see it unchanged.
 */
#include "installer/ui/image_attribute.h"

#include <cwchar>
#include <sstream>

#include "installer/ui/global_manager.h"

namespace ui {

// Splits on commas and reads up to four base-10 integers. Parts after the fourth are ignored, and
// a part wcstol cannot read gives 0. Example: "4, 5,6" gives left 4, top 5, right 6, bottom 0.
UiRect ParseRect(const std::wstring& text) {
    int v[4] = {0, 0, 0, 0};
    std::wstringstream in(text);
    std::wstring part;
    for (int i = 0; i < 4 && std::getline(in, part, L','); ++i) {
        v[i] = static_cast<int>(std::wcstol(part.c_str(), nullptr, 10));
    }
    return UiRect{v[0], v[1], v[2], v[3]};
}

// Text with no '=' is taken whole as the file path. Otherwise it reads key='value' or key="value"
// pairs from left to right. The closing quote must match the opening one, so a value may contain
// the other kind. Parsing stops at the first pair that is unquoted or unclosed, keeping what was
// read so far. Unknown keys are skipped, and a repeated key keeps its last value.
ImageAttribute ImageAttribute::Parse(const std::wstring& description) {
    ImageAttribute image;
    if (description.find(L'=') == std::wstring::npos) {
        image.file = description;
        return image;
    }
    size_t pos = 0;
    while (pos < description.size()) {
        const size_t eq = description.find(L'=', pos);
        if (eq == std::wstring::npos || eq + 1 >= description.size()) {
            break;
        }
        std::wstring key = description.substr(pos, eq - pos);
        // The space between pairs becomes part of the next key (" dest"), so both ends are
        // trimmed. An all-blank key becomes empty, because npos + 1 wraps to 0.
        key.erase(0, key.find_first_not_of(L" \t"));
        key.erase(key.find_last_not_of(L" \t") + 1);
        const wchar_t quote = description[eq + 1];
        if (quote != L'\'' && quote != L'"') {
            break;
        }
        const size_t end = description.find(quote, eq + 2);
        if (end == std::wstring::npos) {
            break;
        }
        const std::wstring value = description.substr(eq + 2, end - eq - 2);
        if (key == L"file" || key == L"res") {
            image.file = value;
        } else if (key == L"corner") {
            image.corner = ParseRect(value);
        } else if (key == L"dest") {
            image.dest = ParseRect(value);
        } else if (key == L"source") {
            image.source = ParseRect(value);
        } else if (key == L"fade") {
            image.fade = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
        }
        // The next pair starts just past the closing quote.
        pos = end + 1;
    }
    return image;
}

// Returns false and draws nothing for an empty file, a target with no area, or an image the cache
// cannot supply.
bool DrawImage(QPainter& painter, const ImageAttribute& attribute, const QRect& target) {
    if (attribute.IsEmpty() || target.width() <= 0 || target.height() <= 0) {
        return false;
    }
    const auto image = GlobalManager::GetImage(attribute.file);
    if (!image) {
        return false;
    }
    QRect src = image->rect();
    if (attribute.source) {
        const UiRect& s = *attribute.source;
        // source stores right and bottom as exclusive edges, so subtracting 1 gives QRect's
        // inclusive corner. For example, source 0,0,10,10 becomes a 10x10 rect at the origin.
        // Intersecting keeps it inside the image.
        src = QRect(QPoint(s.left, s.top), QPoint(s.right - 1, s.bottom - 1)).intersected(image->rect());
    }
    const double opacity = painter.opacity();
    // Fade multiplies the opacity already set: fade 128 over opacity 1.0 draws at about 0.5.
    painter.setOpacity(opacity * attribute.fade / 255.0);
    const UiRect& c = attribute.corner;
    if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
        painter.drawImage(target, *image, src);
    } else {
        // Nine slices: xs/ys are the cut lines of source and target.
        const int sx[4] = {src.left(), src.left() + c.left, src.right() + 1 - c.right, src.right() + 1};
        const int sy[4] = {src.top(), src.top() + c.top, src.bottom() + 1 - c.bottom, src.bottom() + 1};
        const int tx[4] = {target.left(), target.left() + c.left, target.right() + 1 - c.right,
                           target.right() + 1};
        const int ty[4] = {target.top(), target.top() + c.top, target.bottom() + 1 - c.bottom,
                           target.bottom() + 1};
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                const QRect s(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
                const QRect t(QPoint(tx[col], ty[row]), QPoint(tx[col + 1] - 1, ty[row + 1] - 1));
                // Slices with no area are skipped, such as a side whose corner is 0 or a middle
                // left empty when the corners fill the whole size.
                if (s.width() > 0 && s.height() > 0 && t.width() > 0 && t.height() > 0) {
                    painter.drawImage(t, *image, s);
                }
            }
        }
    }
    painter.setOpacity(opacity);
    return true;
}

bool DrawImageInControl(QPainter& painter, const std::wstring& description, const UiRect& rc) {
    if (description.empty()) {
        return false;
    }
    const ImageAttribute image = ImageAttribute::Parse(description);
    QRect target(rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
    // With dest, the target moves by dest's left and top from the control's corner and takes
    // dest's own width and height, whatever the control's size. Without dest, the whole control
    // rectangle is used.
    if (image.dest) {
        const UiRect& d = *image.dest;
        target = QRect(rc.left + d.left, rc.top + d.top, d.GetWidth(), d.GetHeight());
    }
    return DrawImage(painter, image, target);
}

}  // namespace ui
