#pragma once
// Containers. Box overlays its children (each placed by its margin and alignment), VBox stacks
// them top to bottom, HBox left to right; stretched children share the space that fixed and
// automatic ones leave.
#include <memory>
#include <vector>

#include "installer/ui/control.h"

namespace ui {

class Box : public Control {
public:
    enum class Layout { Overlay, Vertical, Horizontal };
    explicit Box(Layout layout = Layout::Overlay) : m_layout(layout) {}
    ~Box() override;

    std::wstring GetType() const override { return L"Box"; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;

    // Takes ownership of control. Window's thread.
    bool Add(Control* control);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    Control* GetItemAt(int index) const;

    Control* FindSubControl(const std::wstring& name) override;
    Control* FindControlAt(UiPoint point) override;
    void SetPos(const UiRect& rc) override;
    void PaintChild(QPainter& painter) override;
    void SetInternVisible(bool visible) override;
    void SetWindowRecursive(Window* window);
    void InitRecursive();

protected:
    UiSize EstimateContent(UiSize available) override;
    void OnVisibilityChanged(bool visible) override;

private:
    Layout m_layout;
    std::vector<std::unique_ptr<Control>> m_items;
    UiRect m_padding;
    int m_childMargin = 0;
};

class VBox : public Box {
public:
    VBox() : Box(Layout::Vertical) {}
    std::wstring GetType() const override { return L"VBox"; }
};

class HBox : public Box {
public:
    HBox() : Box(Layout::Horizontal) {}
    std::wstring GetType() const override { return L"HBox"; }
};

}  // namespace ui
