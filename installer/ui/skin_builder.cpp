/*
 * Turns skin XML into a control tree in one streaming pass. Each start element becomes a control
 * from the standard tag table or the caller's factory, gets its window, parent and attributes, and
 * is pushed on a stack of open elements that its end tag pops. The outermost Window element only
 * sets window attributes and pushes a null marker. Unknown or misplaced elements are skipped with
 * their contents by counting depth instead of using the stack.
 */
#include "installer/ui/skin_builder.h"

#include <QXmlStreamReader>

#include "installer/ui/animated_progress.h"
#include "installer/ui/attribute_list.h"
#include "installer/ui/button.h"
#include "installer/ui/check_box.h"
#include "installer/ui/image_attribute.h"
#include "installer/ui/label.h"
#include "installer/ui/progress.h"
#include "installer/ui/qr_code_box.h"
#include "installer/ui/rich_edit.h"
#include "installer/ui/rotate_image.h"
#include "installer/ui/ui_log.h"
#include "installer/ui/window.h"
#include "platform/text.h"

namespace ui {

// Exact, case-sensitive match of the tag; the caller owns the new control, and null lets Build
// fall back to the factory.
Control* CreateStandardControl(const std::wstring& tag) {
    if (tag == L"Control")
        return new Control();
    if (tag == L"Box")
        return new Box();
    if (tag == L"VBox")
        return new VBox();
    if (tag == L"HBox")
        return new HBox();
    if (tag == L"Label")
        return new Label();
    if (tag == L"Button")
        return new Button();
    if (tag == L"CheckBox")
        return new CheckBox();
    if (tag == L"Progress")
        return new Progress();
    if (tag == L"RichEdit")
        return new RichEdit();
    if (tag == L"AnimatedProgress")
        return new AnimatedProgress();
    if (tag == L"QrCodeBox")
        return new QrCodeBox();
    if (tag == L"RotateImage")
        return new RotateImage();
    return nullptr;
}

namespace {

void ApplyAttributes(Control* control, const QXmlStreamAttributes& attributes) {
    // The class first, so that the element's own attributes override it.
    const QStringRef className = attributes.value(QLatin1String("class"));
    if (!className.isEmpty()) {
        control->SetClass(className.toString().toStdWString());
    }
    // Every attribute but class goes to the control's SetAttribute in document order.
    for (const auto& a : attributes) {
        if (a.name() != QLatin1String("class")) {
            control->SetAttribute(a.name().toString().toStdWString(), a.value().toString().toStdWString());
        }
    }
}

// Only size and caption reach the window; size is DPI-scaled and applied only when ParseSize
// succeeds, and every other name is ignored.
void ApplyWindowAttributes(Window* window, const QXmlStreamAttributes& attributes) {
    for (const auto& a : attributes) {
        const std::wstring name = a.name().toString().toStdWString();
        const std::wstring value = a.value().toString().toStdWString();
        if (name == L"size") {
            int cx = 0;
            int cy = 0;
            if (ParseSize(value, cx, cy)) {
                window->SetInitSize(cx, cy, false, true);
            }
        } else if (name == L"caption") {
            window->SetCaptionRect(ParseRect(value));
        }
        // shadowattached, sizebox, roundcorner: these windows have no shadow or frame to size.
    }
}

}  // namespace

Box* SkinBuilder::Build(const std::vector<std::uint8_t>& bytes, Window* window,
                        const ControlFactory& factory) {
    constexpr const char* kFunction = "ui::SkinBuilder::Build";
    QXmlStreamReader xml(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
    std::unique_ptr<Box> root;
    std::vector<Control*> stack;  // open elements; null for a skipped one
    // Depth of elements inside a skipped one; while positive, start and end tags are only counted,
    // so a skipped element's children never reach the stack.
    int skipDepth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (skipDepth > 0) {
                --skipDepth;
            } else if (!stack.empty()) {
                stack.pop_back();
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        const std::wstring tag = xml.name().toString().toStdWString();
        if (skipDepth > 0) {
            ++skipDepth;
            continue;
        }
        // Only the first top-level Window counts; a Window tag anywhere else is looked up like any
        // other tag.
        if (tag == L"Window" && stack.empty() && !root) {
            if (window) {
                ApplyWindowAttributes(window, xml.attributes());
            }
            stack.push_back(nullptr);
            continue;
        }
        Control* control = CreateStandardControl(tag);
        if (!control && factory) {
            control = factory(tag);
        }
        if (!control) {
            UI_LOG(spdlog::level::warn, kFunction, "unknown control <{}> skipped",
                   zu::platform::wideToUtf8(tag));
            ++skipDepth;
            continue;
        }
        // The parent is the nearest open non-null element, and only if it is a Box; in
        // <Window><VBox><Label/></VBox></Window>, Label finds VBox, while VBox finds only the null
        // marker and becomes the root.
        Box* parent = nullptr;
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            if (*it) {
                parent = dynamic_cast<Box*>(*it);
                break;
            }
        }
        // No Box parent: the control becomes the root only when none exists yet and it is a Box
        // itself, so children of a non-Box control, or a second root, are dropped with their
        // subtree.
        if (!parent) {
            auto* box = dynamic_cast<Box*>(control);
            if (root || !box) {
                UI_LOG(spdlog::level::warn, kFunction, "a layout has one root box; <{}> skipped",
                       zu::platform::wideToUtf8(tag));
                delete control;
                ++skipDepth;
                continue;
            }
            root.reset(box);
            control->SetWindow(window, nullptr);
        } else {
            control->SetWindow(window, parent);
        }
        // The window and parent are set before attributes are applied, and the control joins its
        // parent only once configured.
        ApplyAttributes(control, xml.attributes());
        if (parent) {
            parent->Add(control);
        }
        stack.push_back(control);
    }
    // On a parse error the partially built root is freed by the unique_ptr and null is returned.
    if (xml.hasError()) {
        UI_LOG(spdlog::level::err, kFunction, "layout is not well-formed: {}",
               xml.errorString().toStdString());
        return nullptr;
    }
    return root.release();
}

}  // namespace ui
