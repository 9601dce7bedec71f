#pragma once
// Drives the plug-in's windows in tests: finds windows by class name, clicks named controls
// through the window's surface (so hit-testing, visibility and enabled state count), waits on
// conditions while the event loop runs, and grabs a window (with its pop-ups) to an image.
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/ui/rich_edit.h"
#include "installer/ui/window_impl_base.h"

namespace zu::installer::testing {

// Creates the GUI application when there is none (offscreen unless QT_QPA_PLATFORM says
// otherwise). Main thread.
void EnsureApplication();

// Reads a whole file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Loads the shipped skin archive and the two resource fonts from the build, and starts the
// toolkit on them, as the plug-in's start-up does. Returns false when one of them failed. Main thread.
bool LoadShippedSkin();

// The rich edit's shown text as runs of one format: "text:RRGGBB", with "_u" when underlined.
std::vector<std::string> FormatRuns(const ui::RichEdit& edit);
// Its link table as "text->url@cpMin,cpMax".
std::vector<std::string> LinkList(const ui::RichEdit& edit);
// UTF-8 of wide text, for messages.
std::string Narrow(const std::wstring& text);

// Returns a zip archive (in memory) holding the given (path, content) entries.
std::vector<std::uint8_t> BuildZip(const std::vector<std::pair<std::string, std::string>>& files);

// Collects what is logged through the default logger while it lives (all levels).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string Text() const;
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A skinned window for tests: any skin file of the "dialogs" folder, an InitWindow hook, and a
// counter of final messages (it deletes itself then, like the plug-in's windows).
class SkinWindow : public ui::WindowImplBase {
public:
    SkinWindow(std::wstring className, std::wstring skinFile, std::function<void(SkinWindow*)> init = {},
               int* finalMessages = nullptr)
        : m_className(std::move(className)),
          m_skinFile(std::move(skinFile)),
          m_init(std::move(init)),
          m_finalMessages(finalMessages) {}

    std::wstring GetWindowClassName() const override { return m_className; }
    std::wstring GetSkinFolder() override { return L"dialogs"; }
    std::wstring GetSkinFile() override { return m_skinFile; }
    void InitWindow() override {
        if (m_init) {
            m_init(this);
        }
    }
    void OnFinalMessage(ui::HWND hWnd) override {
        if (m_finalMessages) {
            ++*m_finalMessages;
        }
        ui::WindowImplBase::OnFinalMessage(hWnd);
    }

private:
    std::wstring m_className;
    std::wstring m_skinFile;
    std::function<void(SkinWindow*)> m_init;
    int* m_finalMessages;
};

// Creates a skinned test window (owned by owner when given), shown; returns it.
SkinWindow* OpenSkinWindow(const std::wstring& className, const std::wstring& skinFile, ui::HWND owner = 0,
                           std::function<void(SkinWindow*)> init = {}, int* finalMessages = nullptr);

// Creates a pop-up over owner as the install window does (popup style, layered), centres and
// shows it; returns it.
template <typename Dialog>
Dialog* OpenPopup(Dialog* dialog, ui::HWND owner) {
    dialog->Create(owner, L"",
                   ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN |
                       ui::WS_CAPTION | ui::WS_SYSMENU,
                   0, true);
    dialog->CenterWindow();
    dialog->ShowWindow(true, true);
    return dialog;
}

// Closes every live window and runs the loop until they are gone (a fixture's tear-down).
void CloseAllWindows();

class UiTestDriver {
public:
    // The first live window whose class name is className, or null.
    static ui::Window* FindWindowByClassName(const std::wstring& className);

    // Moves the mouse to the centre of the named control and clicks there (press and release
    // through the surface). False when the window has no such control; the click is sent either
    // way when it exists, and lands on whatever is at that point.
    static bool ClickControl(ui::Window* window, const std::wstring& controlName);
    static void ClickAt(ui::Window* window, ui::UiPoint point);
    static void MoveTo(ui::Window* window, ui::UiPoint point);

    // Runs the event loop until condition holds or timeoutMs passes; returns the condition, which
    // a case must look at: a wait that ran out is a failure, not a pause. The default is far above
    // what a window needs, for a machine loaded several times over.
    [[nodiscard]] static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 60000);
    // Runs the events already queued (posted messages, deferred closes).
    static void ProcessEvents();

    // The window as drawn, with its visible pop-ups drawn over it at their places.
    static QImage Grab(ui::Window* window);
    // Saves image as build/e2e-screenshots/installer/<name>.png; returns the path, or "" when
    // nothing was saved (an empty image, a failed write).
    [[nodiscard]] static std::string SaveScreenshot(const QImage& image, const std::string& name);
};

}  // namespace zu::installer::testing
