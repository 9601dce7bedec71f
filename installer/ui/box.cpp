/*
 * Lays out, searches, paints and passes visibility through a tree of owned child controls. Overlay
 * boxes place each shown child by its margins and alignment. Vertical and horizontal boxes first
 * measure every shown non-floating child along the main axis, then split the leftover room equally
 * among children whose estimate is negative, then place them in order with m_childMargin between
 * them. Hit testing walks the children last to first while painting goes first to last, so later
 * children lie on top.
 */
#include "installer/ui/box.h"

#include <algorithm>

#include "installer/ui/attribute_list.h"
#include "installer/ui/image_attribute.h"
#include "installer/ui/window.h"

namespace ui {
namespace {

// Where a child of size (w, h) goes along one axis of a span, by its alignment and margins.
int Place(int start, int span, int size, int marginBefore, int marginAfter, int align /*0,1,2*/) {
    // Align 0 sits after the leading margin, 1 centres within the span less both margins, and 2
    // ends at the trailing margin. For example, start 0, span 100, size 20 and margins of 10
    // centred give 10 + (100 - 20 - 20) / 2 = 40.
    if (align == 1) {
        return start + marginBefore + (span - marginBefore - marginAfter - size) / 2;
    }
    if (align == 2) {
        return start + span - marginAfter - size;
    }
    return start + marginBefore;
}

int H(HorAlign a) {
    // Any value other than Left or Center maps to 2, the trailing side.
    return a == HorAlign::Left ? 0 : a == HorAlign::Center ? 1 : 2;
}
int V(VerAlign a) {
    return a == VerAlign::Top ? 0 : a == VerAlign::Center ? 1 : 2;
}

}  // namespace

Box::~Box() {
    // Children die before the box's own state.
    m_items.clear();
}

void Box::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"padding") {
        m_padding = ParseRect(value);
        // Padding and child margin change the layout, so the box re-arranges immediately.
        Arrange();
    } else if (name == L"childmargin") {
        m_childMargin = ParseInt(value);
        Arrange();
    } else {
        Control::SetAttribute(name, value);
    }
}

bool Box::Add(Control* control) {
    if (!control) {
        return false;
    }
    // The child gets this box as its parent, plus the box's window. A nested box also hands the
    // window down its whole subtree, so any children added to it earlier get the window too.
    control->SetWindow(m_window, this);
    if (auto* box = dynamic_cast<Box*>(control)) {
        box->SetWindowRecursive(m_window);
    }
    m_items.emplace_back(control);
    Arrange();
    return true;
}

Control* Box::GetItemAt(int index) const {
    return index >= 0 && index < GetCount() ? m_items[size_t(index)].get() : nullptr;
}

void Box::SetWindowRecursive(Window* window) {
    m_window = window;
    for (auto& item : m_items) {
        item->SetWindow(window, this);
        if (auto* box = dynamic_cast<Box*>(item.get())) {
            box->SetWindowRecursive(window);
        }
    }
}

void Box::InitRecursive() {
    Init();
    for (auto& item : m_items) {
        if (auto* box = dynamic_cast<Box*>(item.get())) {
            box->InitRecursive();
        } else {
            item->Init();
        }
    }
}

Control* Box::FindSubControl(const std::wstring& name) {
    for (auto& item : m_items) {
        // The search is depth first in insertion order: each child's own name is checked before
        // its subtree, so the first match in that order wins.
        if (item->GetName() == name) {
            return item.get();
        }
        if (Control* found = item->FindSubControl(name)) {
            return found;
        }
    }
    return nullptr;
}

Control* Box::FindControlAt(UiPoint point) {
    // The rectangle is half open, so a point on the right or bottom edge misses. Children are
    // tried last to first, the reverse of PaintChild's order. If no child is hit, the box answers
    // only when it is mouse enabled.
    if (point.x < m_rcItem.left || point.x >= m_rcItem.right || point.y < m_rcItem.top ||
        point.y >= m_rcItem.bottom || !IsVisible()) {
        return nullptr;
    }
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (Control* hit = (*it)->FindControlAt(point)) {
            return hit;
        }
    }
    return IsMouseEnabled() ? this : nullptr;
}

UiSize Box::EstimateContent(UiSize available) {
    UiSize inner{available.cx - m_padding.left - m_padding.right,
                 available.cy - m_padding.top - m_padding.bottom};
    UiSize total{0, 0};
    int shown = 0;
    for (auto& item : m_items) {
        if (!item->IsVisible() || item->IsFloat()) {
            continue;
        }
        const UiRect& m = item->GetMargin();
        UiSize s = item->EstimateSize(inner);
        // Negative (stretched) estimates count as 0 here. A vertical box with children 30 and 40
        // high, a child margin of 5 and padding of 10 top and bottom estimates 30 + 40 + 5 + 20 =
        // 95.
        const int w = (s.cx < 0 ? 0 : s.cx) + m.left + m.right;
        const int h = (s.cy < 0 ? 0 : s.cy) + m.top + m.bottom;
        if (m_layout == Layout::Vertical) {
            total.cx = std::max(total.cx, w);
            total.cy += h;
        } else if (m_layout == Layout::Horizontal) {
            total.cx += w;
            total.cy = std::max(total.cy, h);
        } else {
            total.cx = std::max(total.cx, w);
            total.cy = std::max(total.cy, h);
        }
        ++shown;
    }
    if (shown > 1 && m_layout == Layout::Vertical) {
        total.cy += m_childMargin * (shown - 1);
    } else if (shown > 1 && m_layout == Layout::Horizontal) {
        total.cx += m_childMargin * (shown - 1);
    }
    total.cx += m_padding.left + m_padding.right;
    total.cy += m_padding.top + m_padding.bottom;
    return total;
}

void Box::SetPos(const UiRect& rc) {
    Control::SetPos(rc);
    const UiRect inner{rc.left + m_padding.left, rc.top + m_padding.top, rc.right - m_padding.right,
                       rc.bottom - m_padding.bottom};
    // Padding larger than the box gives zero room, never negative.
    const UiSize avail{std::max(0, inner.GetWidth()), std::max(0, inner.GetHeight())};

    if (m_layout == Layout::Overlay) {
        for (auto& item : m_items) {
            if (!item->IsVisible()) {
                continue;
            }
            const UiRect& m = item->GetMargin();
            UiSize s = item->EstimateSize({avail.cx - m.left - m.right, avail.cy - m.top - m.bottom});
            // A negative estimate fills the available size less the child's margins.
            if (s.cx < 0) {
                s.cx = std::max(0, avail.cx - m.left - m.right);
            }
            if (s.cy < 0) {
                s.cy = std::max(0, avail.cy - m.top - m.bottom);
            }
            const int x = Place(inner.left, avail.cx, s.cx, m.left, m.right, H(item->GetHorAlign()));
            const int y = Place(inner.top, avail.cy, s.cy, m.top, m.bottom, V(item->GetVerAlign()));
            item->SetPos(UiRect{x, y, x + s.cx, y + s.cy});
        }
        return;
    }

    const bool vertical = m_layout == Layout::Vertical;
    // First pass: fixed and automatic sizes along the main axis; stretched ones share the rest.
    std::vector<UiSize> sizes(m_items.size());
    int used = 0;
    int stretched = 0;
    int shown = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        Control* item = m_items[i].get();
        if (!item->IsVisible()) {
            continue;
        }
        // Floating children take no room and add no child margin in the flow; they are placed in
        // the second pass.
        if (item->IsFloat()) {
            continue;
        }
        const UiRect& m = item->GetMargin();
        sizes[i] = item->EstimateSize({avail.cx - m.left - m.right, avail.cy - m.top - m.bottom});
        const int main = vertical ? sizes[i].cy : sizes[i].cx;
        used += vertical ? m.top + m.bottom : m.left + m.right;
        if (main < 0) {
            ++stretched;
        } else {
            used += main;
        }
        ++shown;
    }
    if (shown > 1) {
        used += m_childMargin * (shown - 1);
    }
    const int room = std::max(0, (vertical ? avail.cy : avail.cx) - used);
    // Stretched children split the leftover room equally by integer division, dropping the
    // remainder. With 300 available, one fixed 100 child and two stretched ones, a child margin of
    // 10 gives used 100 + 20 = 120, room 180 and a share of 90 each. When fixed sizes overflow,
    // each stretched child gets 0.
    const int share = stretched > 0 ? room / stretched : 0;
    int cursor = vertical ? inner.top : inner.left;
    for (size_t i = 0; i < m_items.size(); ++i) {
        Control* item = m_items[i].get();
        if (!item->IsVisible()) {
            continue;
        }
        const UiRect& m = item->GetMargin();
        if (item->IsFloat()) {
            // Floating children sit at their margin's offset, outside the flow.
            UiSize s = item->EstimateSize(avail);
            s.cx = s.cx < 0 ? avail.cx : s.cx;
            s.cy = s.cy < 0 ? avail.cy : s.cy;
            const int x = Place(inner.left, avail.cx, s.cx, m.left, m.right, H(item->GetHorAlign()));
            const int y = Place(inner.top, avail.cy, s.cy, m.top, m.bottom, V(item->GetVerAlign()));
            item->SetPos(UiRect{x, y, x + s.cx, y + s.cy});
            continue;
        }
        UiSize s = sizes[i];
        if (vertical) {
            if (s.cy < 0) {
                s.cy = share;
            }
            if (s.cx < 0) {
                s.cx = std::max(0, avail.cx - m.left - m.right);
            }
            const int x = Place(inner.left, avail.cx, s.cx, m.left, m.right, H(item->GetHorAlign()));
            const int y = cursor + m.top;
            item->SetPos(UiRect{x, y, x + s.cx, y + s.cy});
            // The cursor advances past the child, its trailing margin and the child margin, so the
            // margin after the last child is never used.
            cursor = y + s.cy + m.bottom + m_childMargin;
        } else {
            if (s.cx < 0) {
                s.cx = share;
            }
            if (s.cy < 0) {
                s.cy = std::max(0, avail.cy - m.top - m.bottom);
            }
            const int y = Place(inner.top, avail.cy, s.cy, m.top, m.bottom, V(item->GetVerAlign()));
            const int x = cursor + m.left;
            item->SetPos(UiRect{x, y, x + s.cx, y + s.cy});
            cursor = x + s.cx + m.right + m_childMargin;
        }
    }
}

void Box::PaintChild(QPainter& painter) {
    for (auto& item : m_items) {
        item->Paint(painter);
    }
}

void Box::OnVisibilityChanged(bool visible) {
    // Children see the box as shown only when both the box and its parent chain are shown.
    const bool shown = visible && (!GetParent() || GetParent()->IsReallyVisible());
    for (auto& item : m_items) {
        item->SetInternVisible(shown);
    }
}

void Box::SetInternVisible(bool visible) {
    for (auto& item : m_items) {
        // The incoming value is combined with this box's own flag before it reaches the children,
        // so a hidden box keeps its whole subtree hidden.
        item->SetInternVisible(visible && IsVisible());
    }
}

}  // namespace ui
